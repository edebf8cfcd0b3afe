tolvek_add_test(NAME rtsp_manager_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManagerTest.cpp
  LIBS tolvek_rtsp_testsupport)
