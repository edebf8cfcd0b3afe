# The socket helper and the interface list.
tolvek_add_test(NAME platform_sockets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SocketTest.cpp ${CMAKE_CURRENT_LIST_DIR}/NetworkInterfacesTest.cpp
  LIBS tolvek_platform)
