# Module packages: hashing against `openssl dgst -sha256`, installation against `unzip -q` + `sha256sum`,
# and reading a large manifest against nlohmann's DOM parse of the same text.
if(TARGET zorvane_zmod)
  add_executable(zmod_bench ${CMAKE_CURRENT_LIST_DIR}/zmod_bench.cpp)
  target_link_libraries(zmod_bench PRIVATE zorvane_zmod benchmark::benchmark benchmark::benchmark_main)
endif()
