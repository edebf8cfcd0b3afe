# The movie writer: atoms byte by byte, the writer against ffprobe, ffmpeg,
# mediainfo and exiftool, and a recording killed mid-way.
add_library(tolvek_media_writer_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/WriterTestSupport.cpp)
target_link_libraries(tolvek_media_writer_testsupport PUBLIC tolvek_media tolvek_testsupport)

tolvek_add_test(NAME media_writer_atoms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MovieAtomsTest.cpp
  LIBS tolvek_media)

tolvek_add_test(NAME media_writer_tables_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SampleTableBuilderTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PacketPoolTest.cpp
  LIBS tolvek_media)

tolvek_add_test(NAME media_writer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MovieWriterTest.cpp
  LIBS tolvek_media_writer_testsupport
  TIMEOUT 600)

tolvek_add_test(NAME media_writer_index_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MovieIndexSpillTest.cpp
  LIBS tolvek_media_writer_testsupport
  TIMEOUT 300)

add_executable(media_writer_kill_child ${CMAKE_CURRENT_LIST_DIR}/WriterKillChild.cpp)
target_link_libraries(media_writer_kill_child PRIVATE tolvek_media_writer_testsupport Qt6::Core)
tolvek_add_test(NAME media_writer_kill_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriterKillTest.cpp
  LIBS tolvek_media_writer_testsupport
  TIMEOUT 300)
add_dependencies(media_writer_kill_test media_writer_kill_child)
target_compile_definitions(media_writer_kill_test PRIVATE
  TOLVEK_WRITER_KILL_CHILD="$<TARGET_FILE:media_writer_kill_child>")
