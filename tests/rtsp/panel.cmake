tolvek_add_test(NAME rtsp_panel_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PanelTest.cpp
  LIBS tolvek_rtsp)
