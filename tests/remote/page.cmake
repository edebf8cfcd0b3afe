# The web remote page in headless Chromium (chromium-driver, python3-selenium).
tolvek_add_test(NAME remote_page_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebPageTest.cpp
                ${CMAKE_CURRENT_LIST_DIR}/RemoteTestSupport.h LIBS tolvek_remote GUI TIMEOUT 200)
