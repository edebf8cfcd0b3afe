tolvek_add_test(NAME model_snapshot_store_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotStoreTest.cpp LIBS tolvek_model)
tolvek_add_test(NAME model_snapshot_rows_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/OverlayCueRowsTest.cpp LIBS tolvek_model)
# Fonts and text measures need a QGuiApplication.
tolvek_add_test(NAME model_snapshot_fonts_test GUI
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OverlayFontsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TextFittingTest.cpp
  LIBS tolvek_model)
