# The separation job's two file steps against their references: the decode into input.f32 against the
# engine's resampling decoder alone, and the raw stems turned into WAV files against `cp`.
add_executable(separation_bench ${CMAKE_CURRENT_LIST_DIR}/separation_bench.cpp)
target_link_libraries(separation_bench PRIVATE zorvane_app_separation benchmark::benchmark)
