# The playlist mix renderer on a 60-minute timeline beside reading the same segments alone (decoding and
# resampling at speed 1, the stretcher at speed 1.1), and the measure job beside render_measure alone.
add_executable(playlist_bench ${CMAKE_CURRENT_LIST_DIR}/playlist_bench.cpp)
target_link_libraries(playlist_bench PRIVATE zorvane_app_playlist benchmark::benchmark)
