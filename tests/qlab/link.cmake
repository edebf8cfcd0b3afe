tolvek_add_test(NAME qlab_link_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QLabLinkTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QLabRejoinTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QLabLinkHarness.h ${CMAKE_CURRENT_LIST_DIR}/QLabLinkHarness.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/FakeQLabWorkspace.cpp ${PROJECT_SOURCE_DIR}/tests/support/FakeQLabWorkspace.h
  LIBS tolvek_qlab TIMEOUT 120)
