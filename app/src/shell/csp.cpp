/*
 * Takes a policy apart into directives, adds hash sources to two of them, and writes it back as
 * one header line. Directives keep their order, and new ones go at the end.
 */
#include "app/src/shell/csp.h"

#include <algorithm>
#include <vector>

namespace zv::shell {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The first word of each piece is the name, the rest its sources. Empty pieces, such as the one
// after a final ";", are dropped. The loop ends because the last piece sets start past the size.
std::vector<Directive> split(std::string_view policy) {
  std::vector<Directive> out;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto w = words(policy.substr(start, end - start));
    if (!w.empty()) out.push_back({w.front(), std::vector<std::string>(w.begin() + 1, w.end())});
    start = end + 1;
  }
  return out;
}

void add_sources(std::vector<Directive>& ds, std::string_view name,
                 std::initializer_list<std::span<const std::string_view>> lists) {
  size_t count = 0;
  for (auto l : lists) count += l.size();
  // Without hashes the directive stays as it is, and a missing one is not created.
  if (count == 0) return;
  auto it = std::find_if(ds.begin(), ds.end(), [&](const Directive& d) { return d.name == name; });
  if (it == ds.end()) {
    ds.push_back({std::string(name), {}});
    // push_back may move the elements, so the iterator is taken again.
    it = ds.end() - 1;
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
    it->sources.insert(it->sources.begin(), "'self'");
  // Each string is added unchanged, so it must already be a complete source expression, with its
  // quotes.
  for (auto l : lists)
    for (auto s : l) it->sources.emplace_back(s);
}

}  // namespace

std::string csp_header_value(std::string_view policy, std::span<const std::string_view> script_hashes,
                             std::span<const std::string_view> inline_script_hashes,
                             std::span<const std::string_view> inline_style_hashes) {
  auto ds = split(policy);
  add_sources(ds, "script-src", {script_hashes, inline_script_hashes});
  add_sources(ds, "style-src", {inline_style_hashes});
  std::string out;
  for (const auto& d : ds) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

}  // namespace zv::shell
