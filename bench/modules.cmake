# The module system: the verified download against `curl -o` + `sha256sum` from the same loopback server,
# and scheme reads of a module file against a plain read and SHA-256.
if(TARGET zorvane_app_modules AND TARGET zorvane_test_loopback_server)
  add_executable(modules_bench ${CMAKE_CURRENT_LIST_DIR}/modules_bench.cpp)
  target_link_libraries(modules_bench PRIVATE zorvane_app_modules zorvane_test_loopback_server
                                              benchmark::benchmark benchmark::benchmark_main)
endif()
