tolvek_add_bench(NAME model_snapshot_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/SnapshotStoreBench.cpp LIBS tolvek_model)
