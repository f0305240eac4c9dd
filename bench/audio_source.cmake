# Decoding, resampling and time-stretch of music-like fixtures, each beside the library it wraps called
# directly.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_BENCH_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil soxr rubberband)
add_executable(audio_source_bench ${CMAKE_CURRENT_LIST_DIR}/audio_source_bench.cpp)
target_link_libraries(audio_source_bench PRIVATE zorvane_audio_source zorvane_stretch PkgConfig::ZV_BENCH_AV
                                                 benchmark::benchmark)

add_executable(audio_source_seek_bench ${CMAKE_CURRENT_LIST_DIR}/audio_source_seek_bench.cpp)
target_link_libraries(audio_source_seek_bench PRIVATE zorvane_audio_source PkgConfig::ZV_BENCH_AV benchmark::benchmark)
