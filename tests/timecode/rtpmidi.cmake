tolvek_add_test(NAME timecode_rtpmidi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTPMIDITest.cpp
  LIBS tolvek_timecode)
