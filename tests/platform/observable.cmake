tolvek_add_test(NAME platform_observable_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObservableValueTest.cpp LIBS tolvek_platform)
