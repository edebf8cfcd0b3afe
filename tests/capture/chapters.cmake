# Chapter markers: placement, ranges and samples, and a main file read back
# by ffprobe.
tolvek_add_test(NAME capture_chapters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChapterMarkersTest.cpp
  LIBS tolvek_capture tolvek_media_writer_testsupport)
