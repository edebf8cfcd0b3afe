# The web remote's HTTP toolkit: parser, router, responses, commands, policy.
tolvek_add_test(NAME remote_http_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebHTTPTest.cpp LIBS tolvek_remote GUI)
