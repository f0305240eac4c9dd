# The batch conversion job against a shell loop of plain ffmpeg over the same files.
add_executable(convert_batch_bench ${CMAKE_CURRENT_LIST_DIR}/convert_batch_bench.cpp)
target_link_libraries(convert_batch_bench PRIVATE zorvane_app_convert zorvane_app_store benchmark::benchmark)
