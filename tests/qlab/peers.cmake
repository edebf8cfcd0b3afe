tolvek_add_test(NAME qlab_peers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QLabPeersTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QLabLinkHarness.h ${CMAKE_CURRENT_LIST_DIR}/QLabLinkHarness.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/FakeQLabWorkspace.cpp ${PROJECT_SOURCE_DIR}/tests/support/FakeQLabWorkspace.h
  LIBS tolvek_qlab tolvek_overlay GUI TIMEOUT 120)
