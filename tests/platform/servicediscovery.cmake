# DNS-SD: the event logic over the fake backend, and the Avahi backend against
# the test namespace's avahi-daemon.
tolvek_add_test(NAME platform_servicediscovery_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ServiceDiscoveryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ServiceDiscoveryAvahiTest.cpp
  LIBS tolvek_platform)
# The running program publishes the same service type (tests/e2e).
set_property(TEST platform_servicediscovery_test APPEND PROPERTY RESOURCE_LOCK dnssd_tolvek_service)
