tolvek_add_bench(NAME media_capture_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureBench.cpp LIBS tolvek_media)
