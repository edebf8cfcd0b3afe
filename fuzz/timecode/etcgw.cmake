tolvek_add_fuzzer(NAME fuzz_timecode_etcgw_slp SOURCES ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWSLPFuzzer.cpp
  LIBS tolvek_timecode)
tolvek_add_fuzzer(NAME fuzz_timecode_etcgw_acn SOURCES ${CMAKE_CURRENT_LIST_DIR}/ETCResponseGWACNFuzzer.cpp
  LIBS tolvek_timecode)
