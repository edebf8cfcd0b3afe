# The display check before the application object exists.
tolvek_add_test(NAME platform_display_check_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/DisplayCheckTest.cpp
  LIBS tolvek_platform_gui)
