# The movie writer's memory over an hour of media (faster than real time).
tolvek_add_bench(NAME media_writer_memory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WriterMemoryBench.cpp
  LIBS tolvek_media_writer_testsupport Qt6::Core)
