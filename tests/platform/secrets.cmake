tolvek_add_test(NAME platform_secretstore_service_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecretStoreServiceTest.cpp
  LIBS tolvek_platform WRAPPER with-secret-service.sh TIMEOUT 120)
tolvek_add_test(NAME platform_secretstore_memory_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/SecretStoreMemoryTest.cpp
  LIBS tolvek_platform Qt6::Network TIMEOUT 120)
