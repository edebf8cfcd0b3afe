# The symbol (icon) registry.
tolvek_add_test(NAME platform_icons_test GUI SOURCES ${CMAKE_CURRENT_LIST_DIR}/IconRegistryTest.cpp
  LIBS tolvek_platform_gui)
