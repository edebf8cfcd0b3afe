tolvek_add_test(NAME overlay_render_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OverlayRenderTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OverlayPaintersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OverlayFrameCacheTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OverlayRenderSupport.cpp
          ${CMAKE_CURRENT_LIST_DIR}/OverlayFixtures.cpp
  LIBS tolvek_overlay)
