tolvek_add_test(NAME platform_defaults_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DefaultsStoreTest.cpp LIBS tolvek_platform)
