tolvek_add_test(NAME platform_osc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OscCodecTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OscUdpTest.cpp
  LIBS tolvek_platform Qt6::Network)
