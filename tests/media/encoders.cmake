tolvek_add_test(NAME media_encoders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EncodersTest.cpp LIBS tolvek_media)
tolvek_add_test(NAME media_codec_config_records_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CodecConfigRecordsTest.cpp LIBS tolvek_media)
