# The status snapshot and the web status payload.
tolvek_add_test(NAME remote_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/StatusSnapshotTest.cpp
                ${CMAKE_CURRENT_LIST_DIR}/RemoteTestSupport.h LIBS tolvek_remote GUI)
