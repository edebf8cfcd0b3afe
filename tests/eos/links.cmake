# The Eos console links: the pure rules, and both links against the fake console.
tolvek_add_test(NAME eos_linkrules_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EosLinkRulesTest.cpp LIBS tolvek_eos)
tolvek_add_test(NAME eos_primarylink_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCPrimaryLinkTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EosLinkTestSupport.h
  LIBS tolvek_eos tolvek_fake_eos)
tolvek_add_test(NAME eos_thirdpartylink_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCThirdPartyLinkTest.cpp ${CMAKE_CURRENT_LIST_DIR}/EosLinkTestSupport.h
  LIBS tolvek_eos tolvek_fake_eos)
# The second link's fake console listens on the console's fixed ports 3037/3038.
set_tests_properties(eos_thirdpartylink_test PROPERTIES RESOURCE_LOCK eos_console_ports_3037_3038)
