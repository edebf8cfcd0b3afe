# The timed-metadata track, with fake inputs and with the movie writer read
# back by exiftool.
tolvek_add_test(NAME capture_metadata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TimelineMetadataTrackTest.cpp
  LIBS tolvek_capture tolvek_media_writer_testsupport)
