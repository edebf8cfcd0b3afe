tolvek_add_test(NAME overlay_cuetext_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CueTextTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EosCommandLineFormatterTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/EosVersionTest.cpp
  LIBS tolvek_overlay)
