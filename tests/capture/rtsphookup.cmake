# The RTSP status stream's hook-up in the engine.
tolvek_add_test(NAME capture_rtsp_hookup_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTSPStreamHookupTest.cpp
  LIBS tolvek_capture)
# Port 8554 is the stream's own port; tests that serve on it take turns.
set_tests_properties(capture_rtsp_hookup_test PROPERTIES RESOURCE_LOCK rtsp_port_8554)
