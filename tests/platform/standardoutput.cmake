tolvek_add_test(NAME platform_standardoutput_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StandardOutputTest.cpp
  LIBS tolvek_platform)
