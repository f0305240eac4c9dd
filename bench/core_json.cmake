# JSON toolkit: reading and writing a large report-like document, side by side with nlohmann's DOM.
if(TARGET zorvane_app_core)
  add_executable(core_json_bench ${CMAKE_CURRENT_LIST_DIR}/core_json_bench.cpp)
  target_link_libraries(core_json_bench PRIVATE zorvane_app_core benchmark::benchmark benchmark::benchmark_main)
endif()
