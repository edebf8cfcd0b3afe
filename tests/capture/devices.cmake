# Camera and microphone rules, zoom, and the recording format.
tolvek_add_test(NAME capture_devices_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraDevicesTest.cpp
  LIBS tolvek_capture
  GUI)
