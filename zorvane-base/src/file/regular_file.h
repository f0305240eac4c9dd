// What kind of file a path names: the one check of "is there a regular file here" (a folder, a FIFO or a
// device of the same name is not one) and of "is there a folder here", of its size where the size says
// whether a download or a copy is complete, and of its stamp where a cache must notice a change. Links are
// followed unless the caller says otherwise. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zv {

// Whether a link at the path is followed to what it names, or is itself what is examined (and so never
// a regular file): the no-follow form is for names the program keeps in a folder of its own, where a
// link someone put in place of a file must not lead a reader elsewhere.
enum class Links { Follow, NoFollow };

// Whether `p` names a regular file; a path that cannot be examined is not one.
bool regular_file_exists(const std::filesystem::path& p, Links links = Links::Follow);
// Whether `p` names a folder; a path that cannot be examined (an empty one included) is not one.
bool folder_exists(const std::filesystem::path& p, Links links = Links::Follow);
// The size of the regular file `p` names; nothing for anything else or a path that cannot be examined.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p, Links links = Links::Follow);

// A regular file as stat saw it. A write, a replacement or a removal changes the first four members;
// `changed_ns` also moves when only the metadata changes, or on a write that put the modified time back.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of the regular file `p` names; nothing for anything else or a path that cannot be examined.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& p, Links links = Links::Follow);
// Whether two stamps show the same file after the same last write, whatever its metadata did since.
bool same_file_write(const FileStamp& a, const FileStamp& b);

}  // namespace zv
