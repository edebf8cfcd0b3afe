tolvek_add_test(NAME media_framepool_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoFramePoolTest.cpp LIBS tolvek_media)
