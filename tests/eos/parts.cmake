# The parts an Eos console link composes, each on its own with the manual scheduler.
tolvek_add_test(NAME eos_liveness_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosLinkLivenessTest.cpp LIBS tolvek_eos)
tolvek_add_test(NAME eos_locksafeguard_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosLockSafeguardTest.cpp
  LIBS tolvek_eos)
tolvek_add_test(NAME eos_cuelistdiscovery_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosCueListDiscoveryTest.cpp
  LIBS tolvek_eos)
tolvek_add_test(NAME eos_cueparameterrequests_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosCueParameterRequestsTest.cpp
  LIBS tolvek_eos)
