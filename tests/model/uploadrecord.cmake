tolvek_add_test(NAME model_uploadrecord_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/UploadRecordTest.cpp LIBS tolvek_model)
