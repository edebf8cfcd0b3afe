# cmake -DROOT=<checkout> -P FaceIncludes.cmake
# The view model's face is included only by its builders: its own source, the
# application's construction and start-up wiring, and the test support that
# builds one (plus the one test that rewires the application's face by hand).
# Every other file reaches the view model through viewmodel/ViewModelParts.h,
# so an edit to the face recompiles these files and no others.
cmake_minimum_required(VERSION 3.25)
set(builders
  src/viewmodel/CameraViewModel.cpp
  src/app/StartupWiring.cpp
  src/app/TolvekApp.cpp
  tests/viewmodel/ViewModelTestSupport.cpp
  tests/app/SettingsWatermarkTest.cpp)
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp
     ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp ${ROOT}/fuzz/*.h ${ROOT}/fuzz/*.cpp)
set(failures 0)
foreach(file IN LISTS files)
  if(file STREQUAL "src/viewmodel/CameraViewModel.h" OR file IN_LIST builders)
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](.*/)?viewmodel/CameraViewModel\\.h[\">]")
  if(lines)
    message(NOTICE "${file} includes the view model's face; take viewmodel/ViewModelParts.h (or the one object it needs)")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} files include viewmodel/CameraViewModel.h beside its builders")
endif()
