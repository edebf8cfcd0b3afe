tolvek_add_bench(NAME overlay_compositor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OverlayCompositorBench.cpp
  LIBS tolvek_overlay)
