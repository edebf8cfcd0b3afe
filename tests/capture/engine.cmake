# The recording engine: session, writers, finalization and the whole path
# through the capture interface, checked with ffprobe, ffmpeg and libltc.
add_library(tolvek_capture_engine_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/EngineTestSupport.cpp)
target_link_libraries(tolvek_capture_engine_testsupport PUBLIC tolvek_capture tolvek_testsupport)
target_include_directories(tolvek_capture_engine_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests)

tolvek_add_test(NAME capture_engine_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureEngineTest.cpp
  LIBS tolvek_capture_engine_testsupport tolvek_media_writer_testsupport tolvek_timecode_libltc_decoder
  GUI TIMEOUT 300)

tolvek_add_test(NAME capture_session_writers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureSessionTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingWritersTest.cpp
  LIBS tolvek_capture_engine_testsupport tolvek_media_writer_testsupport
  GUI TIMEOUT 120)

add_executable(capture_recording_kill_child ${CMAKE_CURRENT_LIST_DIR}/RecordingKillChild.cpp)
target_link_libraries(capture_recording_kill_child PRIVATE tolvek_capture Qt6::Gui)
tolvek_add_test(NAME capture_recording_kill_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingKillTest.cpp
  LIBS tolvek_capture tolvek_media_writer_testsupport
  TIMEOUT 300)
add_dependencies(capture_recording_kill_test capture_recording_kill_child)
target_compile_definitions(capture_recording_kill_test PRIVATE
  TOLVEK_RECORDING_KILL_CHILD="$<TARGET_FILE:capture_recording_kill_child>")

tolvek_add_test(NAME capture_recording_diskfull_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingDiskFullTest.cpp
  LIBS tolvek_capture_engine_testsupport tolvek_media_writer_testsupport
  GUI TIMEOUT 300)
