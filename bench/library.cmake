# The library import against decoding the same files alone, both with the jobs' parallelism.
add_executable(library_import_bench ${CMAKE_CURRENT_LIST_DIR}/library_import_bench.cpp)
target_link_libraries(library_import_bench PRIVATE zorvane_app_library benchmark::benchmark)
