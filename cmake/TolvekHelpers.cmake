# The folders of src/ and their layers live in TOLVEK_LAYERS (top CMakeLists.txt):
# a list from the bottom up, peers of one layer joined by "|". A folder includes
# and links only folders of layers before its own.
#
# tolvek_add_library(NAME <target> FOLDER <folder> [GLOB <subfolders...>] [SOURCES <files...>]
#                    [DEPS <folders...>] [QT <components...>] [LIBS [PUBLIC|PRIVATE] <libs...>])
# The one library of src/<folder>. Sources: the *.cpp and *.h of each GLOB
# subfolder ("." is the folder itself, the default), plus SOURCES. DEPS names
# every folder whose headers this folder includes; each is linked publicly and
# must be in an earlier layer (a configure error otherwise). QT links
# Qt6::<component> publicly; LIBS links other libraries, privately unless after
# PUBLIC. A folder without a .cpp file yet becomes an interface library.
# The declaration is recorded: tests/layering refuses any include of a folder
# that is not the library's own or in its DEPS.
#
# tolvek_add_program(NAME <target> FOLDER <folder> ...same arguments...)
# The same for an executable (its libraries are linked privately).
function(tolvek_add_library)
  _tolvek_add_folder_target(library ${ARGN})
endfunction()

function(tolvek_add_program)
  _tolvek_add_folder_target(program ${ARGN})
endfunction()

# The layer index of a folder in TOLVEK_LAYERS, or -1.
function(tolvek_layer_of folder out)
  set(index 0)
  foreach(layer IN LISTS TOLVEK_LAYERS)
    string(REPLACE "|" ";" members "${layer}")
    if(folder IN_LIST members)
      set(${out} ${index} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

function(_tolvek_add_folder_target kind)
  cmake_parse_arguments(L "" "NAME;FOLDER" "GLOB;SOURCES;DEPS;QT;LIBS" ${ARGN})
  if(L_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): unknown arguments ${L_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT L_NAME OR NOT L_FOLDER)
    message(FATAL_ERROR "tolvek_add_${kind}: NAME and FOLDER are required")
  endif()
  tolvek_layer_of(${L_FOLDER} own_layer)
  if(own_layer LESS 0)
    message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): ${L_FOLDER} is not a folder of TOLVEK_LAYERS")
  endif()
  file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT here STREQUAL L_FOLDER)
    message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): FOLDER ${L_FOLDER} declared in src/${here}")
  endif()
  get_property(existing GLOBAL PROPERTY TOLVEK_TARGET_${L_FOLDER})
  if(existing)
    message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): ${L_FOLDER} already has its target ${existing}")
  endif()

  set(dep_targets)
  foreach(dep IN LISTS L_DEPS)
    tolvek_layer_of(${dep} dep_layer)
    if(dep_layer LESS 0)
      message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): DEPS ${dep}: not a folder of TOLVEK_LAYERS")
    endif()
    if(NOT dep_layer LESS own_layer)
      message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): DEPS ${dep}: ${dep} is not before ${L_FOLDER} "
                          "in the folder order")
    endif()
    get_property(dep_target GLOBAL PROPERTY TOLVEK_TARGET_${dep})
    get_property(dep_kind GLOBAL PROPERTY TOLVEK_KIND_${dep})
    if(NOT dep_target OR dep_kind STREQUAL "program")
      message(FATAL_ERROR "tolvek_add_${kind}(${L_NAME}): DEPS ${dep}: src/${dep} declares no library")
    endif()
    list(APPEND dep_targets ${dep_target})
  endforeach()

  if(NOT L_GLOB)
    set(L_GLOB .)
  endif()
  set(sources)
  foreach(sub IN LISTS L_GLOB)
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.h)
    list(APPEND sources ${found})
  endforeach()
  list(APPEND sources ${L_SOURCES})

  if(kind STREQUAL "program")
    add_executable(${L_NAME} ${sources})
    set(public PRIVATE)
    set(private PRIVATE)
  elseif(sources MATCHES "\\.cpp")
    add_library(${L_NAME} STATIC ${sources})
    set(public PUBLIC)
    set(private PRIVATE)
  else()
    add_library(${L_NAME} INTERFACE ${sources})
    set(public INTERFACE)
    set(private INTERFACE)
  endif()
  target_include_directories(${L_NAME} ${public} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${L_NAME} ${public} ${dep_targets})
  foreach(component IN LISTS L_QT)
    if(NOT TARGET Qt6::${component})
      find_package(Qt6 REQUIRED COMPONENTS ${component})
    endif()
    target_link_libraries(${L_NAME} ${public} Qt6::${component})
  endforeach()
  set(scope ${private})
  foreach(item IN LISTS L_LIBS)
    if(item STREQUAL "PUBLIC")
      set(scope ${public})
    elseif(item STREQUAL "PRIVATE")
      set(scope ${private})
    else()
      target_link_libraries(${L_NAME} ${scope} ${item})
    endif()
  endforeach()

  set_property(GLOBAL PROPERTY TOLVEK_TARGET_${L_FOLDER} ${L_NAME})
  set_property(GLOBAL PROPERTY TOLVEK_KIND_${L_FOLDER} ${kind})
  set_property(GLOBAL PROPERTY TOLVEK_DEPS_${L_FOLDER} "${L_DEPS}")
  set_property(GLOBAL APPEND PROPERTY TOLVEK_DECLARED_FOLDERS ${L_FOLDER})
endfunction()

# tolvek_write_layering_manifest(<file>)
# Writes the folder layers and every declared DEPS list as a CMake script, the
# input of cmake/CheckLayering.cmake.
function(tolvek_write_layering_manifest file)
  set(text "# Written at configure time by tolvek_write_layering_manifest.\n")
  string(APPEND text "set(TOLVEK_LAYERS \"${TOLVEK_LAYERS}\")\n")
  get_property(folders GLOBAL PROPERTY TOLVEK_DECLARED_FOLDERS)
  foreach(folder IN LISTS folders)
    get_property(deps GLOBAL PROPERTY TOLVEK_DEPS_${folder})
    string(APPEND text "set(TOLVEK_DEPS_${folder} \"${deps}\")\n")
  endforeach()
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
endfunction()

# tolvek_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [GUI]
#                 [LABELS <labels...>] [TIMEOUT <s>] [WRAPPER <script>])
# One GoogleTest executable registered as one CTest test (gtest filters stay
# available through the executable itself). WRAPPER names a script in
# tests/support that prepares an environment (a Secret Service, say) and then
# runs the test executable it is given.
#
# Every test runs in a home of its own (tests/support/isolated-home.sh, first
# in the command, before any WRAPPER): HOME, the XDG folders and TMPDIR point
# into a fresh temporary folder, removed afterwards. The suite's home canary
# (tests/isolation) checks that the home the suite runs in stays untouched.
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
  set(command ${TOLVEK_ISOLATED_HOME})
  if(T_WRAPPER)
    list(APPEND command bash ${PROJECT_SOURCE_DIR}/tests/support/${T_WRAPPER})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${command} $<TARGET_FILE:${T_NAME}> --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  tolvek_isolate_test(${T_NAME})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# The command prefix that runs a test in a home of its own; a test registered
# with add_test itself starts its COMMAND with it and calls tolvek_isolate_test.
get_filename_component(_tolvek_support ${CMAKE_CURRENT_LIST_DIR}/../tests/support ABSOLUTE)
set(TOLVEK_ISOLATED_HOME bash ${_tolvek_support}/isolated-home.sh)

# tolvek_isolate_test(<test>)
# The environment every test shares, and the home canary that watches it.
function(tolvek_isolate_test name)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED home_canary
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TOLVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR};TOLVEK_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# tolvek_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(tolvek_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_include_directories(${B_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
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
