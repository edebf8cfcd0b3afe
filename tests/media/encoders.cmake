tolvek_add_test(NAME media_encoders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/EncodersTest.cpp LIBS tolvek_media)
