# The SMPTE datagram framer and the UDP network timecode receiver, with
# datagrams sent on loopback (unicast, broadcast, multicast).
find_package(Qt6 REQUIRED COMPONENTS Test)
tolvek_add_test(NAME timecode_udp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UDPTimecodeTest.cpp
  LIBS tolvek_timecode Qt6::Test)
