# Writes OUT, a source that defines window_icon_pngs() over the PNG files named in IN (a ;-list).
set(body "")
set(names "")
set(i 0)
foreach(file IN LISTS IN)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const std::uint8_t icon${i}[] = {${bytes}};\n")
  string(APPEND names "std::span<const std::uint8_t>(icon${i}, sizeof icon${i}),")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE ${OUT} "#include \"app/src/shell/gtk/icons.h\"\nnamespace zv::shell {\nnamespace {\n${body}}\n"
     "std::vector<std::span<const std::uint8_t>> window_icon_pngs() { return {${names}}; }\n}\n")
