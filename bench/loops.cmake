# The loop jobs: the analysis against decoding plus the loop analyzer, an export of 512 slices of an
# hour (how far it decodes, its peak memory), and a stretched 120 s loop against the stretch alone.
add_executable(loops_jobs_bench ${CMAKE_CURRENT_LIST_DIR}/loops_jobs_bench.cpp)
target_link_libraries(loops_jobs_bench PRIVATE zorvane_app_loops benchmark::benchmark)
