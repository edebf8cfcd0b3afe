# LAN address selection and the network path monitor.
tolvek_add_test(NAME platform_lanaddress_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LanAddressTest.cpp LIBS tolvek_platform)
