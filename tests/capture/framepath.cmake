# The frame path's pixel work on pictures that arrive as NV12.
tolvek_add_test(NAME capture_framepath_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/FramePathNv12PictureTest.cpp
  LIBS tolvek_capture
  GUI)
