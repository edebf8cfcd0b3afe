tolvek_add_test(NAME rtsp_peers_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeersTest.cpp
  LIBS tolvek_rtsp_testsupport)
