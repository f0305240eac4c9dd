# The karaoke stem mix against Debian's sox mixing the same stems to 16 bits.
add_executable(karaoke_mix_bench ${CMAKE_CURRENT_LIST_DIR}/karaoke_mix_bench.cpp)
target_link_libraries(karaoke_mix_bench PRIVATE zorvane_app_karaoke zorvane_audio_source benchmark::benchmark)
