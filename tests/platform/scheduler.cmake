tolvek_add_test(NAME platform_scheduler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SchedulerTest.cpp LIBS tolvek_platform)
