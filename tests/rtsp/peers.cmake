tolvek_add_test(NAME rtsp_peers_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PeersTest.cpp
  LIBS tolvek_rtsp_testsupport)
# Port 8554 is the stream's own port; tests that serve on it take turns.
set_tests_properties(rtsp_peers_test PROPERTIES RESOURCE_LOCK rtsp_port_8554)
