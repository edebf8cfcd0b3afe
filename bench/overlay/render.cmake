tolvek_add_bench(NAME overlay_render_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OverlayRenderBench.cpp ${PROJECT_SOURCE_DIR}/tests/overlay/OverlayFixtures.cpp
  LIBS tolvek_overlay tolvek_testsupport)
