# Media folders on the real file system.
tolvek_add_test(NAME capture_folders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaFoldersTest.cpp
  LIBS tolvek_capture)
