tolvek_add_test(NAME model_videosink_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExternalVideoSinkTest.cpp LIBS tolvek_model)
