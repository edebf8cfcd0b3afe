# cmake -DTOLVEK_ROOT=<tree> -DTOLVEK_MANIFEST=<file> -P CheckLayering.cmake
#
# Checks every #include "<folder>/..." of a source tree against the folder
# layers and the DEPS each library declared (the manifest that
# tolvek_write_layering_manifest writes):
# - src/<folder>/ includes only its own folder and the folders of its DEPS,
#   and includes something of each folder in its DEPS (no stale link);
# - tests/<folder>/, bench/<folder>/ and fuzz/<folder>/ include only their own
#   folder and folders of earlier layers (tests also tests/support);
# - every directory of src/ is a folder of the layers.
# Each refused include is printed as one "layering: " line; any refusal ends the
# script with an error.
cmake_minimum_required(VERSION 3.25)

if(NOT TOLVEK_ROOT OR NOT TOLVEK_MANIFEST)
  message(FATAL_ERROR "usage: cmake -DTOLVEK_ROOT=<tree> -DTOLVEK_MANIFEST=<file> -P CheckLayering.cmake")
endif()
include(${TOLVEK_MANIFEST})

set(folders)
set(index 0)
foreach(layer IN LISTS TOLVEK_LAYERS)
  string(REPLACE "|" ";" members "${layer}")
  foreach(folder IN LISTS members)
    set(layer_of_${folder} ${index})
    list(APPEND folders ${folder})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()
if(NOT folders)
  message(FATAL_ERROR "layering: ${TOLVEK_MANIFEST} names no folders")
endif()

set(refused 0)
set(checked_files 0)
set(checked_includes 0)

macro(refuse text)
  message(NOTICE "layering: ${text}")
  math(EXPR refused "${refused} + 1")
endmacro()

file(GLOB entries LIST_DIRECTORIES true RELATIVE ${TOLVEK_ROOT}/src ${TOLVEK_ROOT}/src/*)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${TOLVEK_ROOT}/src/${entry} AND NOT entry IN_LIST folders)
    refuse("src/${entry}: not a folder of TOLVEK_LAYERS")
  endif()
endforeach()

# Checks the files under <area>/<folder>. STRICT: only the folder and its
# DEPS; otherwise the folder and earlier layers (plus "support" when allowed).
function(check_area area folder strict support_allowed)
  set(dir ${TOLVEK_ROOT}/${area}/${folder})
  if(NOT IS_DIRECTORY ${dir})
    return()
  endif()
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.hpp ${dir}/*.cpp ${dir}/*.cc)
  set(deps ${TOLVEK_DEPS_${folder}})
  set(used)
  foreach(file IN LISTS files)
    math(EXPR checked_files "${checked_files} + 1")
    file(RELATIVE_PATH shown ${TOLVEK_ROOT} ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][A-Za-z0-9_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" path "${line}")
      string(REGEX REPLACE "/.*$" "" top "${path}")
      if(top STREQUAL folder)
        continue()
      endif()
      if(top STREQUAL "support")
        math(EXPR checked_includes "${checked_includes} + 1")
        if(NOT support_allowed)
          refuse("${shown} includes \"${path}\": tests/support serves tests only")
        endif()
        continue()
      endif()
      if(NOT top IN_LIST folders)
        continue()  # a system or third-party header
      endif()
      math(EXPR checked_includes "${checked_includes} + 1")
      list(APPEND used ${top})
      if(layer_of_${top} GREATER layer_of_${folder})
        refuse("${shown} includes \"${path}\": ${top} is above ${folder} (upward include)")
      elseif(layer_of_${top} EQUAL layer_of_${folder})
        refuse("${shown} includes \"${path}\": ${top} is a peer of ${folder} in the same layer")
      elseif(strict AND NOT DEFINED TOLVEK_DEPS_${folder})
        refuse("${shown} includes \"${path}\": src/${folder} declares no library (tolvek_add_library)")
      elseif(strict AND NOT top IN_LIST deps)
        refuse("${shown} includes \"${path}\": ${top} is not in the DEPS of ${folder}")
      endif()
    endforeach()
  endforeach()
  if(strict)
    foreach(dep IN LISTS deps)
      if(NOT dep IN_LIST used)
        refuse("src/${folder} declares ${dep} in DEPS but includes none of its headers")
      endif()
    endforeach()
  endif()
  set(checked_files ${checked_files} PARENT_SCOPE)
  set(checked_includes ${checked_includes} PARENT_SCOPE)
  set(refused ${refused} PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS folders)
  check_area(src ${folder} TRUE FALSE)
  check_area(tests ${folder} FALSE TRUE)
  check_area(bench ${folder} FALSE FALSE)
  check_area(fuzz ${folder} FALSE FALSE)
endforeach()

if(checked_files EQUAL 0)
  message(FATAL_ERROR "layering: no source files under ${TOLVEK_ROOT}")
endif()
if(refused GREATER 0)
  message(FATAL_ERROR "layering: ${refused} includes break the folder order")
endif()
message(STATUS "layering: ${checked_files} files, ${checked_includes} includes of other folders, all declared")
