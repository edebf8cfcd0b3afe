tolvek_add_test(NAME timecode_values_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuarterFrameAssemblerTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/TimecodeClockTest.cpp
  LIBS tolvek_timecode)
