tolvek_add_bench(NAME capture_engine_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureEngineBench.cpp ${PROJECT_SOURCE_DIR}/tests/overlay/OverlayFixtures.cpp
  LIBS tolvek_capture tolvek_testsupport)
target_include_directories(capture_engine_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_FFMPEG REQUIRED IMPORTED_TARGET libavutil libswscale)
target_link_libraries(capture_engine_bench PRIVATE PkgConfig::BENCH_FFMPEG)
