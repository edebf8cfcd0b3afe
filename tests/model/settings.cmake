find_package(Qt6 REQUIRED COMPONENTS Test)
tolvek_add_test(NAME model_settings_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OSCSettingsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CueListSelectionTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ShowSettingsTest.cpp
  LIBS tolvek_model Qt6::Test TIMEOUT 120)
tolvek_add_test(NAME model_settings_secretservice_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SettingsSecretServiceTest.cpp
  LIBS tolvek_model WRAPPER with-secret-service.sh TIMEOUT 120)
