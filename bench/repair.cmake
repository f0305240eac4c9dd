# The repair job against decoding plus the repair processor alone, its WAV writer against plain fwrite,
# and the job's peak memory for a long file against a short one.
add_executable(repair_job_bench ${CMAKE_CURRENT_LIST_DIR}/repair_job_bench.cpp)
target_link_libraries(repair_job_bench PRIVATE zorvane_app_repair benchmark::benchmark)
