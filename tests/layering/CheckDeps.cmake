# cmake -DPROJECT_DIR=<deps project> -DWORK_DIR=<scratch> -DCMAKE_DIR=<cmake/> -DGENERATOR=<g> -P CheckDeps.cmake
# tolvek_add_library accepts DEPS of earlier layers and refuses, at configure
# time, a folder above or beside its own, itself, an unknown folder and a
# folder without a library.
set(cases
  "model|platform,diagnostics|-"
  "model|eos|DEPS eos: eos is not before model in the folder order"
  "model|model|DEPS model: model is not before model in the folder order"
  "media|diagnostics|DEPS diagnostics: diagnostics is not before media in the folder order"
  "model|nosuch|DEPS nosuch: not a folder of TOLVEK_LAYERS"
  "model|media|DEPS media: src/media declares no library")
set(failures 0)
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 subject)
  list(GET fields 1 deps)
  list(GET fields 2 refusal)
  math(EXPR index "${index} + 1")
  file(REMOVE_RECURSE ${WORK_DIR}/case${index})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/case${index} -G ${GENERATOR}
            -DTOLVEK_CMAKE_DIR=${CMAKE_DIR} -DSUBJECT=${subject} -DSUBJECT_DEPS=${deps}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\n]+" " " err_text "${err}")
  if(refusal STREQUAL "-")
    if(NOT result EQUAL 0)
      message(NOTICE "${subject} DEPS ${deps}: refused, should configure:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0)
    message(NOTICE "${subject} DEPS ${deps}: configured, should be refused with \"${refusal}\"")
    math(EXPR failures "${failures} + 1")
  else()
    string(FIND "${err_text}" "${refusal}" at)
    if(at LESS 0)
      message(NOTICE "${subject} DEPS ${deps}: refused without \"${refusal}\":\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} DEPS declarations were judged wrongly")
endif()
message(STATUS "tolvek_add_library judged all ${index} DEPS declarations rightly")
