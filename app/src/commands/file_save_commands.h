// Saving what the page built (lyrics, chord sheets and subtitles as text, note charts as MIDI) to a path
// the user chose.
#pragma once

namespace zv::commands {

struct Call;

void cmd_file_save_text(Call& call);
void cmd_file_save_midi(Call& call);

}  // namespace zv::commands
