# The live mixer: 16 tracks at 48 kHz in 256-frame blocks with the whole master chain on, reported as a
# fraction of the block period (mean and 99.9th percentile), beside the master chain alone.
add_executable(audio_mixer_bench ${CMAKE_CURRENT_LIST_DIR}/audio_mixer_bench.cpp)
target_link_libraries(audio_mixer_bench PRIVATE zorvane_audio_mixer benchmark::benchmark)
