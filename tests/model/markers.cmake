tolvek_add_test(NAME model_markers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/MarkerTest.cpp LIBS tolvek_model)
