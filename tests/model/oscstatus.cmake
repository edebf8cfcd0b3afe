tolvek_add_test(NAME model_oscstatus_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCStatusTest.cpp LIBS tolvek_model)
