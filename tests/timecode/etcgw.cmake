# The ETC Response gateway: its pure pieces (checked against tshark), the SLP
# agent, the SDT session and the whole gateway on loopback, two hosts joined by
# a veth pair, and a run without the capability to bind port 427.
add_library(tolvek_etc_console_packets STATIC
  ${PROJECT_SOURCE_DIR}/tests/support/ETCConsolePackets.cpp ${PROJECT_SOURCE_DIR}/tests/support/ETCConsolePackets.h)
target_include_directories(tolvek_etc_console_packets PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tolvek_etc_console_packets PUBLIC Qt6::Core)

tolvek_add_test(NAME timecode_etcgw_codec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWCodecTest.cpp
  LIBS tolvek_timecode tolvek_etc_console_packets)

# These bind port 427 and the gateway's fixed ports.
tolvek_add_test(NAME timecode_etcgw_session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWSessionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWTestSupport.h
  LIBS tolvek_timecode tolvek_etc_console_packets)
set_tests_properties(timecode_etcgw_session_test PROPERTIES RESOURCE_LOCK etc_response_gateway_ports)
tolvek_add_test(NAME timecode_etcgw_lifecycle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWLifecycleTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWTestSupport.h
  LIBS tolvek_timecode tolvek_etc_console_packets)
set_tests_properties(timecode_etcgw_lifecycle_test PROPERTIES RESOURCE_LOCK etc_response_gateway_ports)
# The same gateway without the capability to bind privileged ports.
add_test(NAME timecode_etcgw_nobind_test
  COMMAND ${TOLVEK_ISOLATED_HOME} capsh --drop=cap_net_bind_service --
          -c "exec \"$<TARGET_FILE:timecode_etcgw_lifecycle_test>\" --gtest_brief=1 --gtest_filter=ETCResponseGWWithoutBindCapability.*")
set_tests_properties(timecode_etcgw_nobind_test PROPERTIES TIMEOUT 60 RESOURCE_LOCK etc_response_gateway_ports)
tolvek_isolate_test(timecode_etcgw_nobind_test)

# The fake console and the two-host session (network namespaces, veth, tshark).
add_executable(tolvek_fake_etc_console ${PROJECT_SOURCE_DIR}/tests/support/FakeETCConsole.cpp)
target_compile_options(tolvek_fake_etc_console PRIVATE -O0 -g0)
target_link_libraries(tolvek_fake_etc_console PRIVATE tolvek_etc_console_packets)
tolvek_add_test(NAME timecode_etcgw_twohost_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWTwoHostTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWTestSupport.h
  LIBS tolvek_timecode TIMEOUT 240 WRAPPER in-private-netns.sh)
add_dependencies(timecode_etcgw_twohost_test tolvek_fake_etc_console)
set_tests_properties(timecode_etcgw_twohost_test PROPERTIES RESOURCE_LOCK etc_response_gateway_ports)
