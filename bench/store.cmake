# Store: the library list and the play history over a large library.
if(TARGET zorvane_app_store)
  add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
  target_link_libraries(store_bench PRIVATE zorvane_app_store benchmark::benchmark)
endif()
