tolvek_add_test(NAME platform_eventqueue_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EventQueueTest.cpp LIBS tolvek_platform)
