tolvek_add_test(NAME media_pixelconversion_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/PixelConversionTest.cpp
  LIBS tolvek_media)
