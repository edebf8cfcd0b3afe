tolvek_add_test(NAME model_cameravalues_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraValuesTest.cpp LIBS tolvek_model)
