# For the build-time embedding scripts (cmake -P): a file's bytes as the initialiser of a C array.
# zv_embed_bytes(<path> <bytes_var> <size_var> <per_line>): "0x..," per byte, <per_line> bytes a line
# (long lines choke some tools), and the byte count.
function(zv_embed_bytes path bytes_var size_var per_line)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){${per_line}})" "\\1\n" bytes "${bytes}")
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} "${size}" PARENT_SCOPE)
endfunction()
