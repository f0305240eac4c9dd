# Storage report: the walk of a large cache beside du.
if(TARGET zorvane_app_core)
  add_executable(storage_bench ${CMAKE_CURRENT_LIST_DIR}/storage_bench.cpp)
  target_link_libraries(storage_bench PRIVATE zorvane_app_core benchmark::benchmark)
endif()
