// The library's command bodies: list, changes, lookups, peaks, the job-starting commands, and loading a
// library file into the player.
#pragma once

namespace zv::commands {

struct Call;

void cmd_library_list(Call& call);
void cmd_library_import(Call& call);
void cmd_library_remove(Call& call);
void cmd_library_edit(Call& call);
void cmd_library_tag(Call& call);
void cmd_library_set_bpm(Call& call);
void cmd_library_set_cover(Call& call);
void cmd_library_history(Call& call);
void cmd_library_extensions(Call& call);
void cmd_library_reread(Call& call);
void cmd_library_peaks(Call& call);
void cmd_library_analyze(Call& call);
void cmd_library_analyze_music(Call& call);
void cmd_library_music(Call& call);
void cmd_library_find_chords(Call& call);
void cmd_library_chords(Call& call);
void cmd_library_find_notes(Call& call);
void cmd_library_notes(Call& call);
void cmd_library_stems(Call& call);
void cmd_player_load(Call& call);

}  // namespace zv::commands
