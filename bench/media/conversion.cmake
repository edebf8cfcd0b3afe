pkg_check_modules(CONVERSION_BENCH_FFMPEG REQUIRED IMPORTED_TARGET libavutil libswscale)
tolvek_add_bench(NAME media_conversion_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ConversionBench.cpp
  LIBS tolvek_media PkgConfig::CONVERSION_BENCH_FFMPEG)
