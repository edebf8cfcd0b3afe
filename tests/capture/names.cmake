# Recording file and folder names.
tolvek_add_test(NAME capture_names_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingFileNamesTest.cpp
  LIBS tolvek_capture)
