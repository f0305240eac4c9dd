// Writing files so that a reader never sees half of one: the whole-buffer write, the folder sync after a
// rename, and the atomic replacement every document, report and cache file of the program goes through
// (whole here; piece by piece with AtomicFile, atomic_file.h).
// (The engine's writers, some on device threads where nothing may allocate, have their own in
// zorvane-audio/src/wav.)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Writes every byte, retrying after signals and short writes. "io.error" on the first failure.
AppResult<void> write_all(int fd, std::span<const std::uint8_t> bytes);
AppResult<void> write_all(int fd, std::string_view bytes);
// The same over a connected socket, without a SIGPIPE when the peer has gone.
AppResult<void> send_all(int fd, std::string_view bytes);

// Makes a rename or a creation inside `folder` durable. A folder that cannot be opened or synced is
// ignored: the file's own contents are already on disk, only the name could be lost in a crash.
void folder_sync(const std::filesystem::path& folder);

// Called with the name of a temporary file just before the file is created under it, so that what a
// killed run leaves there can be found and removed later.
using TemporaryNote = std::function<void(const std::filesystem::path&)>;

// A temporary file, open for writing (close-on-exec).
struct TemporaryFile {
  int fd = -1;
  std::filesystem::path path;
};

// Creates a new file beside `target` named unique_temporary_path(target, suffix), exclusively and never
// through a link (O_CREAT | O_EXCL | O_NOFOLLOW): whatever already has the name, a link someone planted
// included, is left alone and another name is tried. Each name goes to `note` first. "io.error" {detail}.
AppResult<TemporaryFile> temporary_file_create(const std::filesystem::path& target, std::string_view suffix,
                                               mode_t mode, const TemporaryNote& note = {});

// Removes the regular files of `folder` (not below it, never through a link) whose names end in
// `suffix`: what killed writers left, with the final name each had claimed, if any
// (abandoned_claim_remove). For start-up, before any writer of the folder runs.
void remove_leftover_temporaries(const std::filesystem::path& folder, std::string_view suffix);

// Whether a rename may put a file at `target`: nothing has the name, a regular file has it, or a link
// does (the link itself is replaced, never what it points to). A folder, a device, a FIFO or a socket
// is never replaced by a file ("/dev/null" must stay a device): "io.error" {detail: "« <name> » n'est
// pas un fichier ordinaire"}; nor is a path that cannot name a file ("x.txt/", "x/.", ""): "io.error"
// {detail: "« <path> » ne nomme pas un fichier"}. A name that cannot be examined: "io.error" {detail}.
AppResult<void> replaceable_destination(const std::filesystem::path& target);

// Renames `from` over `target` when replaceable_destination allows it, then syncs the target's folder.
// On failure nothing was renamed and `from` is left for the caller to remove. Every rename of a
// finished temporary over a destination goes through here.
AppResult<void> rename_over_file(const std::filesystem::path& from, const std::filesystem::path& target);
// The same with the I/O error itself, for callers with an error type of their own.
zv::Result<void, IoError> rename_over_file_io(const std::filesystem::path& from,
                                              const std::filesystem::path& target);

// Replaces `target` with `bytes` atomically: a temporary file in the target's folder, created
// exclusively under a name no other writer uses and ending in `suffix` (temporary_file_create), written,
// synced, renamed over the target (rename_over_file: a target that is not a regular file is refused
// before anything is written), and the folder synced. A replaced file keeps its permission bits; a link
// at the target is replaced, never followed. On any failure the temporary file is removed and the target
// is left as it was. No folder is created. AtomicFile with the whole buffer written at once.
AppResult<void> file_write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                                  std::string_view suffix = ".tmp");
AppResult<void> file_write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  std::string_view suffix = ".tmp");

// A name for a temporary sibling of `target` that no other writer of this or another process picks at the
// same time: "<name>.<pid>-<counter>-<random><suffix>", with <name> shortened where the whole would pass
// the 255 bytes a file name may have (a target whose own name is that long can still be written).
std::filesystem::path unique_temporary_path(const std::filesystem::path& target, std::string_view suffix);

// The sibling of `target` named its name followed by `tail`, that name shortened where the whole would pass
// the 255 bytes a file name may have (never inside a UTF-8 sequence): the name of a working file beside a
// destination whose own name is as long as the file system allows.
std::filesystem::path sibling_with_tail(const std::filesystem::path& target, std::string_view tail);

}  // namespace zv
