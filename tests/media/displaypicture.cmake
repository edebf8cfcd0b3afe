tolvek_add_test(NAME media_display_picture_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayPictureTest.cpp LIBS tolvek_media)
