tolvek_add_fuzzer(NAME fuzz_timecode_artnet SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArtNetTimecodeFuzzer.cpp LIBS tolvek_timecode)
