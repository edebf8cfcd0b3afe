tolvek_add_test(NAME overlay_compositor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OverlayCompositorTest.cpp
  LIBS tolvek_overlay)
