// The error of the JSON reader and writer: a message and, for reading errors, a 1-based position.
#pragma once

#include <cstdint>
#include <string>

#include "zorvane-base/src/result/result.h"

namespace zv {

struct JsonError {
  std::string message;     // e.g. "invalid type: string \"x\", expected i64"
  std::uint32_t line = 0;  // 1-based; 0 when the failure has no position (writing, decoded values)
  std::uint32_t column = 0;

  // The message, then " at line L column C" when a position exists.
  std::string text() const;
};

template <typename T>
using JsonResult = zv::Result<T, JsonError>;

inline zv::Err<JsonError> json_err(std::string message, std::uint32_t line = 0, std::uint32_t column = 0) {
  return zv::Err<JsonError>{JsonError{std::move(message), line, column}};
}

}  // namespace zv
