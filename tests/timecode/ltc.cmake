# SMPTE arithmetic, the LTC generator and the LTC track writer; libltc (an
# independent decoder) reads what they write, ffprobe/ffmpeg read the movie.
pkg_check_modules(LTC REQUIRED IMPORTED_TARGET ltc)
add_library(tolvek_timecode_libltc_decoder STATIC ${CMAKE_CURRENT_LIST_DIR}/LibLTCDecoder.cpp)
target_link_libraries(tolvek_timecode_libltc_decoder PRIVATE PkgConfig::LTC)

tolvek_add_test(NAME timecode_ltc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LTCGeneratorTest.cpp
  LIBS tolvek_timecode tolvek_timecode_libltc_decoder)

tolvek_add_test(NAME timecode_ltc_track_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LTCTrackWriterTest.cpp
  LIBS tolvek_timecode tolvek_media tolvek_timecode_libltc_decoder)
