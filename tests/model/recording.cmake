tolvek_add_test(NAME model_recording_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/RecordingSettingsTest.cpp LIBS tolvek_model)
