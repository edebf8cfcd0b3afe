tolvek_add_test(NAME media_photo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhotoTest.cpp LIBS tolvek_media GUI)
