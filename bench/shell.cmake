# The shell: serving the page's bundle beside a bare decompression, and command round trips over the test
# mode's WebSocket beside the headless program's pipes (test builds, where the test mode exists).
if(TARGET zorvane_app_shell_test_mode)
  add_executable(shell_bench ${CMAKE_CURRENT_LIST_DIR}/shell_bench.cpp)
  target_link_libraries(shell_bench PRIVATE zorvane_app_shell_embedded zorvane_app_headless_client
                                            PkgConfig::ZV_LIBSOUP PkgConfig::ZV_BROTLIDEC benchmark::benchmark)
  target_compile_definitions(shell_bench PRIVATE ZV_PROGRAM="$<TARGET_FILE:zorvane>")
  add_dependencies(shell_bench zorvane)
endif()
