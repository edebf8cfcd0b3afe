tolvek_add_test(NAME timecode_midi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MIDIStreamParserTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/CoreMIDITimecodeManagerTest.cpp
  LIBS tolvek_timecode)
