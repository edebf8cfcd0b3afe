# The SNTP client (a fake server for bad replies, chronyd as the real peer)
find_package(Qt6 REQUIRED COMPONENTS Test)
# and the NTP time manager.
tolvek_add_test(NAME timecode_ntp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/NTPTest.cpp
  LIBS tolvek_timecode Qt6::Test)
