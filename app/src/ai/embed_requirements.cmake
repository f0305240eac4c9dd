# Writes the C++ source of the embedded requirement texts: cmake -DOUT=<file.cpp> -DCPU=<cpu.txt>
# -DCUDA=<cuda.txt> -P embed_requirements.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/embed_bytes.cmake)
zv_embed_bytes("${CPU}" cpu_bytes cpu_size 64)
zv_embed_bytes("${CUDA}" cuda_bytes cuda_size 64)
set(text "// Generated at build time from requirements/. Do not edit.\n")
string(APPEND text "#include \"app/src/ai/requirements.h\"\n\nnamespace zv {\nnamespace {\n\n")
string(APPEND text "const unsigned char kCpu[] = {\n${cpu_bytes}0};\nconst unsigned char kCuda[] = {\n${cuda_bytes}0};\n\n")
string(APPEND text "}  // namespace\n\nstd::string_view ai_requirements_text(Variant v) {\n")
string(APPEND text "  if (v == Variant::Cuda) return {reinterpret_cast<const char*>(kCuda), ${cuda_size}};\n")
string(APPEND text "  return {reinterpret_cast<const char*>(kCpu), ${cpu_size}};\n}\n\n}  // namespace zv\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
