// "Show in the file manager" for a file the program wrote: the desktop's file manager is asked over
// D-Bus (org.freedesktop.FileManager1.ShowItems, through gdbus) to select the file; when that cannot be
// started or fails, xdg-open opens the file's folder instead. Children are started from an argument
// vector with no shell, detached from the terminal and from the protocol's standard streams, never
// waited for by the caller, and reaped by a thread of their own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// Any thread, never blocks on the child. "io.error" {detail} when neither program can be started.
// Test-hook builds: with ZORVANE_TEST_REVEAL_LOG set, appends the path and a line feed to that file
// instead and starts nothing.
AppResult<void> reveal_in_file_manager(const std::filesystem::path& file);

// The argument vectors, exposed for tests. The file travels as a percent-encoded file: URI inside the
// GVariant text of gdbus, so no character of a name can change how that text is read.
std::string file_uri(const std::filesystem::path& absolute);
std::vector<std::string> reveal_show_items_argv(const std::filesystem::path& file);
std::vector<std::string> reveal_open_folder_argv(const std::filesystem::path& file);

}  // namespace zv
