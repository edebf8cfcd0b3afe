tolvek_add_test(NAME timecode_artnet_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArtNetTimecodeTest.cpp
  LIBS tolvek_timecode)
