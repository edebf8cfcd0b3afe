tolvek_add_test(NAME rtsp_many_clients_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ManyClientsTest.cpp
  LIBS tolvek_rtsp_testsupport)
