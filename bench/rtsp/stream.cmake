tolvek_add_bench(NAME rtsp_status_stream_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusStreamBench.cpp
  LIBS tolvek_rtsp_testsupport)
