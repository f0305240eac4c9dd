# The AI worker run: relaying a flood of progress lines against reading them alone, and the processor
# time of a silent run against a blocking wait. The installation's package tick against `du -sb`.
if(TARGET zorvane_app_ai)
  add_executable(ai_worker_bench ${CMAKE_CURRENT_LIST_DIR}/ai_worker_bench.cpp)
  target_link_libraries(ai_worker_bench PRIVATE zorvane_app_ai benchmark::benchmark)
  add_executable(ai_install_bench ${CMAKE_CURRENT_LIST_DIR}/ai_install_bench.cpp)
  target_link_libraries(ai_install_bench PRIVATE zorvane_app_ai benchmark::benchmark)
endif()
