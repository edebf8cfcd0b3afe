tolvek_add_fuzzer(NAME fuzz_timecode_midi_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/MIDIStreamFuzzer.cpp LIBS tolvek_timecode)
tolvek_add_fuzzer(NAME fuzz_timecode_rtpmidi SOURCES ${CMAKE_CURRENT_LIST_DIR}/RTPMIDIFuzzer.cpp LIBS tolvek_timecode)
