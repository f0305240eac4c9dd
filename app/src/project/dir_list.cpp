#include "app/src/project/dir_list.h"

#include <algorithm>
#include <string_view>

#include "app/src/core/dir_walk.h"

namespace zv {
namespace {

bool component_less(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    if (i >= a.size() || j >= b.size()) return i >= a.size() && j < b.size();
    const std::size_t ea = std::min(a.find('/', i), a.size());
    const std::size_t eb = std::min(b.find('/', j), b.size());
    const std::string_view ca = a.substr(i, ea - i), cb = b.substr(j, eb - j);
    if (ca != cb) return ca < cb;  // char_traits<char> compares as unsigned bytes
    i = ea + 1;
    j = eb + 1;
  }
}

}  // namespace

std::vector<ListedFile> list_dir_files(const std::filesystem::path& root) {
  const std::string& base = root.native();
  std::vector<ListedFile> out;
  for (auto& f : dir_walk_files(root)) {
    const std::string& full = f.path.native();
    if (full.ends_with(".tmp")) continue;
    // The walk joins names onto the root, so its text is the root's, a separator unless the root ends
    // in one, then the relative path.
    std::size_t from = base.size();
    if (from < full.size() && full[from] == '/') ++from;
    out.push_back(ListedFile{std::filesystem::path(full.substr(from)), std::move(f.path)});
  }
  std::sort(out.begin(), out.end(), [](const ListedFile& x, const ListedFile& y) {
    const std::string& a = x.relative.native();
    const std::string& b = y.relative.native();
    if (a != b) return component_less(a, b);
    return x.full.native() < y.full.native();
  });
  return out;
}

}  // namespace zv
