# The pending-recording list and the recovery of cut-off recordings, on
# movies made by the movie writer, beside ffprobe.
tolvek_add_test(NAME capture_pending_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PendingRecordingsTest.cpp
  LIBS tolvek_capture tolvek_media_writer_testsupport)
