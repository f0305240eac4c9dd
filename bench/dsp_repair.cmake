# Repair processor throughput with every stage on, clean and with clicks, reported as a real-time factor.
add_executable(dsp_repair_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_repair_bench.cpp)
target_link_libraries(dsp_repair_bench PRIVATE zorvane_dsp_repair benchmark::benchmark)
