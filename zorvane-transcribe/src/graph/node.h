// One operation of a parsed model graph, with its attributes decoded from the graph's JSON form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/result/result.h"

namespace zv::transcribe {

// Runtime failures are texts: the message first, then its causes, joined by ": ".
template <typename T>
using GraphResult = zv::Result<T, std::string>;

struct AttrValue {
  enum class Kind : uint8_t { none, i, f, b, s, type, list } kind = Kind::none;
  int64_t i = 0;
  double f = 0.0;
  bool b = false;
  std::string s;  // decoded bytes of a string attribute, or the name of a type attribute
  std::vector<int64_t> ints;
  std::vector<std::string> strings;
};

struct NodeDef {
  std::string name;
  std::string op;
  std::vector<std::string> inputs;  // producers' node names; control inputs are dropped
  std::map<std::string, AttrValue, std::less<>> attr;

  const AttrValue* find(std::string_view key) const;
  GraphResult<int64_t> attr_int(std::string_view key) const;
  GraphResult<std::string> attr_string(std::string_view key) const;
  GraphResult<std::vector<int64_t>> attr_ints(std::string_view key) const;
  std::vector<std::string> attr_strings(std::string_view key) const;  // empty when absent
  int64_t attr_int_or(std::string_view key, int64_t fallback) const;
  bool attr_bool_or(std::string_view key, bool fallback) const;
};

}  // namespace zv::transcribe
