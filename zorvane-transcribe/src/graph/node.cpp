#include "zorvane-transcribe/src/graph/node.h"

namespace zv::transcribe {

const AttrValue* NodeDef::find(std::string_view key) const {
  auto it = attr.find(key);
  return it == attr.end() ? nullptr : &it->second;
}

GraphResult<int64_t> NodeDef::attr_int(std::string_view key) const {
  const AttrValue* a = find(key);
  if (!a || a->kind != AttrValue::Kind::i)
    return Err{"attribut entier « " + std::string(key) + " » absent du nœud " + name};
  return a->i;
}

GraphResult<std::string> NodeDef::attr_string(std::string_view key) const {
  const AttrValue* a = find(key);
  if (!a || a->kind != AttrValue::Kind::s)
    return Err{"attribut texte « " + std::string(key) + " » absent du nœud " + name};
  return a->s;
}

GraphResult<std::vector<int64_t>> NodeDef::attr_ints(std::string_view key) const {
  const AttrValue* a = find(key);
  if (!a || a->kind != AttrValue::Kind::list)
    return Err{"liste d'entiers « " + std::string(key) + " » absente du nœud " + name};
  return a->ints;
}

std::vector<std::string> NodeDef::attr_strings(std::string_view key) const {
  const AttrValue* a = find(key);
  if (!a || a->kind != AttrValue::Kind::list) return {};
  return a->strings;
}

int64_t NodeDef::attr_int_or(std::string_view key, int64_t fallback) const {
  const AttrValue* a = find(key);
  return a && a->kind == AttrValue::Kind::i ? a->i : fallback;
}

bool NodeDef::attr_bool_or(std::string_view key, bool fallback) const {
  const AttrValue* a = find(key);
  return a && a->kind == AttrValue::Kind::b ? a->b : fallback;
}

bool base64_decode(std::string_view text, std::string& out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t k = 0; k < text.size(); k += 4) {
    int v[4];
    int pads = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[k + j];
      if (c == '=') {
        // Padding only at the very end, at most two characters.
        if (k + 4 != text.size() || j < 2) return false;
        v[j] = 0;
        ++pads;
      } else {
        if (pads) return false;
        v[j] = value(c);
        if (v[j] < 0) return false;
      }
    }
    const uint32_t bits =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xff));
    if (pads < 2) out.push_back(static_cast<char>((bits >> 8) & 0xff));
    if (pads < 1) out.push_back(static_cast<char>(bits & 0xff));
  }
  return true;
}

}  // namespace zv::transcribe
