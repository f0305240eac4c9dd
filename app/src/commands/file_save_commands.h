// Saving what the page built (lyrics, chord sheets and subtitles as text, note charts as MIDI) to a path
// the user chose. The content is the page's; these bodies check the destination and the kind, then write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zv::commands {

struct Call;

// The extension of the path's last component, ASCII letters lower-cased: nothing for a component
// without a point, one whose only point leads it (".txt"), "..", or an extension that is not UTF-8.
std::optional<std::string> save_path_extension(std::string_view path);

void cmd_file_save_text(Call& call);
void cmd_file_save_midi(Call& call);

}  // namespace zv::commands
