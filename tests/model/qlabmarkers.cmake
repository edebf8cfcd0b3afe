tolvek_add_test(NAME model_qlabmarkers_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/QLabCueMarkerTest.cpp LIBS tolvek_model)
