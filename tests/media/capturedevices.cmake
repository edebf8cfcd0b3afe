tolvek_add_test(NAME media_capturedevices_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureDevicesTest.cpp LIBS tolvek_media GUI)
