# The engine's control thread: the cost of keeping 8 track rings filled (44.1 -> 48 kHz in bypass, and
# stretched at 1.25x) as a fraction of one core, beside bare libsoxr over the same audio; and a paced
# 60 s run on virtual devices that counts underruns.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_BENCH_SOXR REQUIRED IMPORTED_TARGET soxr)
add_executable(audio_control_bench ${CMAKE_CURRENT_LIST_DIR}/audio_control_bench.cpp)
target_link_libraries(audio_control_bench PRIVATE zorvane_audio_engine PkgConfig::ZV_BENCH_SOXR benchmark::benchmark)
