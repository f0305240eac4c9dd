# The project loudness measurement: one pass over a 5-minute 4-track project beside decoding, chain and
# meter run alone on the same audio, and a run with a target beside one pass.
if(TARGET zorvane_app_master)
  add_executable(master_bench ${CMAKE_CURRENT_LIST_DIR}/master_bench.cpp)
  target_link_libraries(master_bench PRIVATE zorvane_app_master benchmark::benchmark)
endif()
