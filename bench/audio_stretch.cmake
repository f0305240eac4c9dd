# One stretched stereo track through the stretch interface, for each Rubber Band option set: speed
# (times real time) and pitch, level and artifacts on steady tones; and the handover from one stretched
# channel to two, beside Rubber Band stretching both all along.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_BENCH_RUBBERBAND REQUIRED IMPORTED_TARGET rubberband)
add_executable(audio_stretch_bench ${CMAKE_CURRENT_LIST_DIR}/audio_stretch_bench.cpp)
target_link_libraries(audio_stretch_bench PRIVATE zorvane_stretch PkgConfig::ZV_BENCH_RUBBERBAND benchmark::benchmark)
