/*
 * Typed access to a node's attributes, built on one lookup: an attribute whose stored kind differs
 * from the one asked for is treated exactly like a missing one. The required getters then answer
 * an error naming the key and the node, the others an empty list or the caller's fallback.
 */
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

// Only the list kind is checked, so a list without integers gives an empty vector, not an error.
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

// An integer attribute does not count as a boolean, even when it is 0 or 1.
bool NodeDef::attr_bool_or(std::string_view key, bool fallback) const {
  const AttrValue* a = find(key);
  return a && a->kind == AttrValue::Kind::b ? a->b : fallback;
}

}  // namespace zv::transcribe
