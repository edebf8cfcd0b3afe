tolvek_add_test(NAME qlab_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QLabWorkspacesTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QLabCueTrackingTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/QLabCueMarkersTest.cpp ${CMAKE_CURRENT_LIST_DIR}/QLabLightingCueBridgeTest.cpp
  LIBS tolvek_qlab)
