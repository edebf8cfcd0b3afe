tolvek_add_test(NAME qlab_discovery_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QLabDiscoveryTest.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/FakeQLabWorkspace.cpp ${PROJECT_SOURCE_DIR}/tests/support/FakeQLabWorkspace.h
  LIBS tolvek_qlab TIMEOUT 120)
