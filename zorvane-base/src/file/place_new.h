// Putting a finished file or folder (a converted file, a rendered track, a render's or a repair's run
// folder, an imported project, an exported slice) under a name nothing else has, never in place of what
// has it. The one way every job publishes a new output. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/file/open_folder.h"

namespace zv {

// The tail of a claim's journal: "<temporary>" + this, beside the temporary (see place_new).
inline constexpr std::string_view kClaimJournalTail = ".zorvane-claim";

// Whether anything has the name `p`: a file, a folder, or a link, a dangling one included. A name that
// cannot be examined reads as free; the placement then reports why.
bool name_taken(const std::filesystem::path& p);

// Gives the file or folder `from` the name `to` (both names in `folder`) when nothing has that name, while
// the folder is in place (OpenFolder::check_in_place). Where the file system has no no-replace rename (NFS,
// SMB/CIFS and many FUSE mounts refuse the flag), a file takes the name by a hard link, which fails on a
// taken name just the same; where it has no hard links either, and for a folder, the name is first claimed
// by creating an empty file or folder there exclusively, and `from` is renamed over that claim. A claim is
// made without any permission bits and named in a journal beside `from` ("<from>.zorvane-claim") before it
// exists, so that a run killed before the move leaves nothing under the final name once the sweep of its
// temporaries has run (abandoned_claim_remove). On failure `from` keeps its name and a claim made is gone;
// a taken name fails with EEXIST (IoErrorKind::AlreadyExists). The folder is not synced.
zv::Result<void, IoError> place_new(const OpenFolder& folder, const std::filesystem::path& from,
                                    const std::filesystem::path& to);
// The same by paths, for `from` and `to` in one folder (EXDEV otherwise).
zv::Result<void, IoError> place_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Places `from` under the name `next()` chooses (a path of the folder: its last component is the name);
// when that name is taken by the time of the move (another writer was quicker), under the one it chooses
// next, `attempts` times at most. The path `next()` gave for the name it took; "io.error" {detail}
// otherwise, `from` left for the caller to remove.
AppResult<std::filesystem::path> place_under_free_name(const OpenFolder& folder,
                                                       const std::filesystem::path& from,
                                                       const std::function<std::filesystem::path()>& next,
                                                       int attempts = 64);
// The same by paths, `from` and every name chosen in one folder.
AppResult<std::filesystem::path> place_under_free_name(const std::filesystem::path& from,
                                                       const std::function<std::filesystem::path()>& next,
                                                       int attempts = 64);

// For the sweep of a temporary file or folder that a killed run left (never one a live writer may still
// place): when its placement had claimed a final name, removes the claim while it is still the empty,
// unfinished node its journal names (a user's file of that name, or the finished output once the move
// was made, is never touched), then the journal. Nothing when there is no journal. Errors ignored.
void abandoned_claim_remove(const std::filesystem::path& temporary);
void abandoned_claim_remove(const OpenFolder& folder, const std::filesystem::path& temporary_name);

}  // namespace zv
