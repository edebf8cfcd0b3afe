tolvek_add_test(NAME rtsp_messages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MessagesTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ParameterSetsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/PacketiserTest.cpp
  LIBS tolvek_rtsp)
