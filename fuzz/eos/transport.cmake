# Fuzz targets of the Eos OSC transport and discovery parsers.
tolvek_add_fuzzer(NAME eos_framer_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/FramerFuzzer.cpp LIBS tolvek_eos)
tolvek_add_fuzzer(NAME eos_lenientdecoder_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/LenientDecoderFuzzer.cpp LIBS tolvek_eos)
tolvek_add_fuzzer(NAME eos_discoveryreply_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryReplyFuzzer.cpp LIBS tolvek_eos)
