# The desktop capture front end: input choices, the camera's health check,
# audio selection, network sources through the sink, photos, the
# sync-latency probe and whole recordings checked with ffprobe and exiftool.
add_library(tolvek_capture_frontend_testsupport STATIC ${CMAKE_CURRENT_LIST_DIR}/FrontEndTestSupport.cpp)
target_link_libraries(tolvek_capture_frontend_testsupport PUBLIC tolvek_capture tolvek_testsupport tolvek_media_writer_testsupport)
target_include_directories(tolvek_capture_frontend_testsupport PUBLIC ${PROJECT_SOURCE_DIR}/tests)

tolvek_add_test(NAME capture_frontend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureInputChoiceTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DesktopCaptureFrontEndTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PhotoAndLatencyTest.cpp
  LIBS tolvek_capture_frontend_testsupport
  GUI TIMEOUT 120)

tolvek_add_test(NAME capture_frontend_recording_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FrontEndRecordingTest.cpp
  LIBS tolvek_capture_frontend_testsupport tolvek_media_writer_testsupport
  GUI TIMEOUT 180)
set_tests_properties(capture_frontend_test PROPERTIES RESOURCE_LOCK rtsp_port_8554)
