# Music analyses (feature, whole-song and loop analyzers, chords, structure), reported as real-time factors;
# the whole-song analysis also with decoding from files.
add_executable(dsp_analysis_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_analysis_bench.cpp)
target_link_libraries(dsp_analysis_bench PRIVATE zorvane_dsp_music zorvane_dsp_loops zorvane_dsp_chords zorvane_dsp_analysis
                                                 zorvane_audio_source
                                                 benchmark::benchmark)
