# Jobs: throughput of the manager and of progress reports.
if(TARGET zorvane_app_jobs)
  add_executable(jobs_bench ${CMAKE_CURRENT_LIST_DIR}/jobs_bench.cpp)
  target_link_libraries(jobs_bench PRIVATE zorvane_app_jobs benchmark::benchmark)
endif()
