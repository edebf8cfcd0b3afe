tolvek_add_test(NAME rtsp_encoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EncoderTest.cpp
  LIBS tolvek_rtsp)
