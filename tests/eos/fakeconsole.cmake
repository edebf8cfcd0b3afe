# The fake Eos console, shared by the Eos tests.
add_library(tolvek_fake_eos STATIC
  ${PROJECT_SOURCE_DIR}/tests/support/FakeEosConsole.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/FakeEosConsole.h)
target_include_directories(tolvek_fake_eos PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(tolvek_fake_eos PUBLIC tolvek_eos tolvek_platform Qt6::Core Qt6::Network)
