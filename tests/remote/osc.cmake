# The OSC control server: real peers (oscsend, oscdump, avahi-browse).
tolvek_add_test(NAME remote_osc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCUdpServerTest.cpp
                ${CMAKE_CURRENT_LIST_DIR}/RemoteTestSupport.h LIBS tolvek_remote GUI TIMEOUT 120)
# It listens on the default port 3087 and publishes "_tolvek._udp".
set_tests_properties(remote_osc_test PROPERTIES RESOURCE_LOCK "port_3087;dnssd_tolvek_service")
