// Saving what the page built (lyrics, chord sheets and subtitles as text, note charts as MIDI) to a path
// the user chose. The content is the page's; the destination and the kind are checked here, then the file
// is replaced whole or not at all: a failed write leaves the user's earlier file as it was. No folder is
// created. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

// The extension of the path's last component, ASCII letters lower-cased: nothing for a component
// without a point, one whose only point leads it (".txt"), "..", or an extension that is not UTF-8.
std::optional<std::string> save_path_extension(std::string_view path);

// Both: first "export.nameTooLong" {path, length, max} for a name longer than its folder takes.
// "export.invalidTextFile" {path} unless the path starts with "/", names nothing but a regular file or a
// link when it names anything, and ends in .txt, .lab, .csv, .cho, .lrc, .srt or .vtt;
// "export.writeFailed" {detail} when the write fails.
AppResult<void> file_save_text(const std::filesystem::path& path, const std::string& content);
// "export.invalidMidiFile" {path} unless the path starts with "/", names nothing but a regular file or a
// link, ends in .mid or .midi and the bytes open with "MThd"; "export.writeFailed" {detail} when the write
// fails.
AppResult<void> file_save_midi(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace zv
