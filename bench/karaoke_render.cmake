# The karaoke video render against the same ffmpeg command run alone.
add_executable(karaoke_render_bench ${CMAKE_CURRENT_LIST_DIR}/karaoke_render_bench.cpp)
target_link_libraries(karaoke_render_bench PRIVATE zorvane_app_karaoke zorvane_app_store benchmark::benchmark)
