# The engine's control side: the ring pump (bypass and stretched, beside bare libsoxr), one stretched
# track beside bare Rubber Band, paced 60 s runs that count underruns (idle and loaded), the time a
# dragged pitch slider takes to be heard, and the time a far seek into a long raw file takes to be heard.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_BENCH_CONTROL REQUIRED IMPORTED_TARGET soxr rubberband)
add_executable(audio_control_bench ${CMAKE_CURRENT_LIST_DIR}/audio_control_bench.cpp)
target_link_libraries(audio_control_bench PRIVATE zorvane_audio_engine PkgConfig::ZV_BENCH_CONTROL benchmark::benchmark)
