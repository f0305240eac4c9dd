# Feature analyzer throughput (onsets, chroma, tempo and key), reported as a real-time factor.
add_executable(dsp_analysis_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_analysis_bench.cpp)
target_link_libraries(dsp_analysis_bench PRIVATE zorvane_dsp_analysis benchmark::benchmark)
