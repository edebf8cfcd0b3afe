tolvek_add_fuzzer(NAME fuzz_platform_osc_decoder SOURCES ${CMAKE_CURRENT_LIST_DIR}/OscDecoderFuzzer.cpp LIBS tolvek_platform)
