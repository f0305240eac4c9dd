# Note transcription against TensorFlow.js on Node (JavaScript and WebAssembly backends) running the
# same model files.
find_program(ZV_NODE node REQUIRED)
find_package(nlohmann_json REQUIRED)
add_executable(transcribe_bench ${CMAKE_CURRENT_SOURCE_DIR}/transcribe_bench.cpp)
target_link_libraries(transcribe_bench PRIVATE zorvane_transcribe benchmark::benchmark Threads::Threads
                                               nlohmann_json::nlohmann_json)
target_compile_definitions(
  transcribe_bench
  PRIVATE ZV_NODE="${ZV_NODE}" ZV_NPM_MODULES="${CMAKE_SOURCE_DIR}/third_party/npm/node_modules"
          ZV_REFERENCE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/transcribe_reference.js")
