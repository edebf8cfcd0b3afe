# cmake -DCHECKER=<CheckLayering.cmake> -DFIXTURE=<fixture dir> -P CheckFixture.cmake
# The layering check must refuse exactly the bad includes of the fixture tree
# (upward, peer, undeclared, tests/support from src, a stray folder, a folder
# without a library, a stale DEPS entry) and accept its good ones.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DTOLVEK_ROOT=${FIXTURE} -DTOLVEK_MANIFEST=${FIXTURE}/manifest.cmake -P ${CHECKER}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "the layering check passed a tree with bad includes:\n${out}${err}")
endif()
string(REGEX MATCHALL "layering: [^\n]*" found "${err}")
list(FILTER found EXCLUDE REGEX "includes break the folder order$")
list(TRANSFORM found REPLACE "^layering: " "")
file(STRINGS ${FIXTURE}/expected.txt expected)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_text "${found}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "refused:\n  ${found_text}\nexpected:\n  ${expected_text}\n(full output)\n${err}")
endif()
list(LENGTH found count)
message(STATUS "the layering check refused the ${count} bad includes of the fixture and nothing else")
