# JSON toolkit: reading and writing a large report-like document and a 64-track project document, side by
# side with nlohmann's DOM.
if(TARGET zorvane_app_core AND TARGET zorvane_app_project)
  add_executable(core_json_bench ${CMAKE_CURRENT_LIST_DIR}/core_json_bench.cpp)
  target_link_libraries(core_json_bench PRIVATE zorvane_app_core zorvane_app_project benchmark::benchmark
                        benchmark::benchmark_main)
endif()
