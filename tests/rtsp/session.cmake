tolvek_add_test(NAME rtsp_session_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionTest.cpp
  LIBS tolvek_rtsp_testsupport)
