// What archive entry names mean to the import: the names that may be unpacked and where they land, the
// project root, and the entries below it that stay out.
#include <gtest/gtest.h>

#include "app/src/project/archive_entries.h"

namespace zv {
namespace {

std::string joined(const std::optional<ArchivePath>& p) {
  if (!p) return "<none>";
  std::string s;
  for (const auto& c : *p) s += (s.empty() ? "" : "|") + c;
  return s;
}

TEST(ArchiveEntries, EnclosedNames) {
  const struct {
    std::string name;
    const char* want;
  } cases[] = {
      {"Demo.zorvane/project.json", "Demo.zorvane|project.json"},
      {"a\\b\\c.wav", "a|b|c.wav"},  // written on Windows
      {"a//./b/", "a|b"},
      {"./x", "x"},
      {"a/b..c/d..", "a|b..c|d.."},  // dots inside a name are no parent
      {"", ""},
      {"../evil.txt", "<none>"},
      {"a/../b", "<none>"},  // even when it would stay inside
      {"a\\..\\b", "<none>"},
      {"/etc/passwd", "<none>"},
      {"\\share\\x", "<none>"},
      {"C:/x", "<none>"},
      {"c:x", "<none>"},
      {std::string("a\0b", 3), "<none>"},
      {"a/C:/x", "a|C:|x"},  // a drive letter only counts at the start
  };
  for (const auto& c : cases) EXPECT_EQ(joined(archive_enclosed_path(c.name)), c.want) << c.name;
}

TEST(ArchiveEntries, FolderKindFromTheName) {
  EXPECT_TRUE(archive_entry_is_folder("media/"));
  EXPECT_TRUE(archive_entry_is_folder("media\\"));
  EXPECT_FALSE(archive_entry_is_folder("media"));
}

std::vector<ArchiveItem> items(std::initializer_list<std::pair<const char*, bool>> list) {
  std::vector<ArchiveItem> out;
  for (const auto& [name, folder] : list) out.push_back(ArchiveItem{*archive_enclosed_path(name), folder});
  return out;
}

TEST(ArchiveEntries, ProjectRoot) {
  const struct {
    std::vector<ArchiveItem> items;
    const char* want;
  } cases[] = {
      {items({{"Demo.zorvane/media/a.wav", false}, {"Demo.zorvane/project.json", false}}), "Demo.zorvane"},
      {items({{"Other/project.json", false}, {"project.json", false}}), ""},  // the top level wins
      {items({{"B/project.json", false}, {"A/project.json", false}}), "B"},   // then archive order
      {items({{"a/b/project.json", false}}), "<none>"},                       // two levels down
      {items({{"Demo/Project.JSON", false}}), "<none>"},                      // the exact name only
      {items({{"Demo/project.json/", true}}), "<none>"},                      // a folder of that name
  };
  for (const auto& c : cases) EXPECT_EQ(joined(archive_project_root(c.items)), c.want);
}

TEST(ArchiveEntries, PathUnderRoot) {
  const ArchivePath root{"Demo.zorvane"};
  const struct {
    ArchivePath root;
    const char* name;
    const char* want;
  } cases[] = {
      {root, "Demo.zorvane/media/a.wav", "media|a.wav"},
      {root, "Demo.zorvane/history/autosave.json", "history|autosave.json"},  // only the root's own
      {root, "Demo.zorvane/autosave.json", "<none>"},
      {root, "Demo.zorvane/.lock", "<none>"},
      {root, "Demo.zorvane/", "<none>"},  // the root itself
      {root, "Other/x.wav", "<none>"},
      {root, "Demo.zorvaneX/x.wav", "<none>"},
      {{}, "Other/x.wav", "Other|x.wav"},  // a top-level project takes everything
      {{}, "autosave.json", "<none>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joined(archive_path_under_root(c.root, *archive_enclosed_path(c.name))), c.want) << c.name;
}

}  // namespace
}  // namespace zv
