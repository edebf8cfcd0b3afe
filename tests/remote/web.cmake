# The web remote server against curl and raw TCP clients.
tolvek_add_test(NAME remote_web_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebServerTest.cpp
                ${CMAKE_CURRENT_LIST_DIR}/RemoteTestSupport.h LIBS tolvek_remote GUI TIMEOUT 180)
