tolvek_add_test(NAME media_metering_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MeteringTest.cpp LIBS tolvek_media)
