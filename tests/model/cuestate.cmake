tolvek_add_test(NAME model_cuestate_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CueStateTest.cpp LIBS tolvek_model)
