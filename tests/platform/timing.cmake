tolvek_add_test(NAME platform_mediatime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaTimeTest.cpp LIBS tolvek_platform)
tolvek_add_test(NAME platform_serialqueue_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialQueueTest.cpp LIBS tolvek_platform)
