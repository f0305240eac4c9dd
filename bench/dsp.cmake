# DSP foundations measured against their reference libraries in the same run: the loudness meter with
# true peak against libebur128, the FFTs against FFTW (single precision), and the master chain with every
# stage on and off, reported as real-time factors.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_BENCH_EBUR128 REQUIRED IMPORTED_TARGET libebur128)
pkg_check_modules(ZV_BENCH_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

add_executable(dsp_loudness_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_loudness_bench.cpp)
target_link_libraries(dsp_loudness_bench PRIVATE zorvane_dsp_loudness PkgConfig::ZV_BENCH_EBUR128 benchmark::benchmark)

add_executable(dsp_fft_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_fft_bench.cpp)
target_link_libraries(dsp_fft_bench PRIVATE zorvane_dsp_lib PkgConfig::ZV_BENCH_FFTW3F benchmark::benchmark)

add_executable(dsp_master_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_master_bench.cpp)
target_link_libraries(dsp_master_bench PRIVATE zorvane_dsp_master benchmark::benchmark)
