# The timecode value and its frame rates (the receivers of timecode/ use it).
tolvek_add_test(NAME model_miditimecode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MIDITimecodeTest.cpp LIBS tolvek_model)
