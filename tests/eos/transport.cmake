# The Eos OSC transport and console discovery.
tolvek_add_test(NAME eos_framer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCStreamFramerTest.cpp LIBS tolvek_eos)
tolvek_add_test(NAME eos_lenientdecoder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LenientOSCDecoderTest.cpp LIBS tolvek_eos)
tolvek_add_test(NAME eos_tcpclient_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LenientOSCTCPClientTest.cpp
                LIBS tolvek_eos tolvek_fake_eos)
tolvek_add_test(NAME eos_udplistener_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/LenientOSCUDPServerTest.cpp LIBS tolvek_eos)
tolvek_add_test(NAME eos_discoverydatagrams_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCDiscoveryDatagramsTest.cpp
                LIBS tolvek_eos)
tolvek_add_test(NAME eos_discoveredhosts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosDiscoveredHostTest.cpp LIBS tolvek_eos)
tolvek_add_test(NAME eos_discovery_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCDiscoveryManagerTest.cpp
                LIBS tolvek_eos tolvek_fake_eos)
