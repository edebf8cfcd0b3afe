# tolvek_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [GUI]
#                 [LABELS <labels...>] [TIMEOUT <s>] [WRAPPER <script>])
# One GoogleTest executable registered as one CTest test (gtest filters stay
# available through the executable itself). WRAPPER names a script in
# tests/support that prepares an environment (a Secret Service, say) and then
# runs the test executable it is given.
#
# Test code is compiled without optimisation or debug info: that halves its
# compile time, and the libraries under test keep their own flags.
function(tolvek_add_test)
  cmake_parse_arguments(T "GUI" "NAME;TIMEOUT;WRAPPER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_options(${T_NAME} PRIVATE -O0 -g0)
  # GUI tests get a QGuiApplication (fonts, images, painting), others a QCoreApplication.
  if(T_GUI)
    set(main tolvek_testmain_gui)
  else()
    set(main tolvek_testmain)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ${main} tolvek_testsupport GTest::gtest GTest::gmock)
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND bash ${PROJECT_SOURCE_DIR}/tests/support/${T_WRAPPER}
             $<TARGET_FILE:${T_NAME}> --gtest_brief=1)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOLVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR};TOLVEK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tolvek_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(tolvek_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# tolvek_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
function(tolvek_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()
