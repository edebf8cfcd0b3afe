tolvek_add_test(NAME platform_numberparse_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/NumberParseTest.cpp LIBS tolvek_platform)
