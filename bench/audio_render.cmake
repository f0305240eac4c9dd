# Offline render: 4 tracks x 180 s to dithered 16-bit beside decoding alone, and the 16-bit dither
# encoder beside libswresample's triangular dither.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_BENCH_SWR REQUIRED IMPORTED_TARGET libswresample libavutil)
add_executable(audio_render_bench ${CMAKE_CURRENT_LIST_DIR}/audio_render_bench.cpp)
target_link_libraries(audio_render_bench PRIVATE zorvane_audio_render PkgConfig::ZV_BENCH_SWR benchmark::benchmark)
