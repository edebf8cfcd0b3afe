# The RTSP status stream's hook-up in the engine.
tolvek_add_test(NAME capture_rtsp_hookup_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTSPStreamHookupTest.cpp
  LIBS tolvek_capture)
