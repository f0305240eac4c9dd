# Writes a text file into a C++ header as one string constant, at build time:
#   cmake -DIN=<file> -DOUT=<header> -DNAME=<constant> -P embed_text.cmake
file(READ "${IN}" text)
string(FIND "${text}" ")zvtext\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUT}.tmp"
     "// Generated from ${IN} at build time. Do not edit.\n#pragma once\n#include <string_view>\n"
     "inline constexpr std::string_view ${NAME} = R\"zvtext(${text})zvtext\";\n")
file(RENAME "${OUT}.tmp" "${OUT}")
