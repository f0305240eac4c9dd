// The library's commands: list, changes, lookups, peaks, the job-starting commands, and loading a
// library file into the player.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
struct Player;
}  // namespace zv

namespace zv::commands {

struct Call;

struct LibraryContext {
  const LibraryService& library;
  JobManager& jobs;  // where the job-starting commands queue their task
  Player& player;    // player_load, and library_remove letting go of the file
};

void cmd_library_list(LibraryContext& ctx, Call& call);
void cmd_library_import(LibraryContext& ctx, Call& call);
void cmd_library_remove(LibraryContext& ctx, Call& call);
void cmd_library_edit(LibraryContext& ctx, Call& call);
void cmd_library_tag(LibraryContext& ctx, Call& call);
void cmd_library_set_bpm(LibraryContext& ctx, Call& call);
void cmd_library_set_cover(LibraryContext& ctx, Call& call);
void cmd_library_history(LibraryContext& ctx, Call& call);
void cmd_library_extensions(LibraryContext& ctx, Call& call);
void cmd_library_reread(LibraryContext& ctx, Call& call);
void cmd_library_peaks(LibraryContext& ctx, Call& call);
void cmd_library_analyze(LibraryContext& ctx, Call& call);
void cmd_library_analyze_music(LibraryContext& ctx, Call& call);
void cmd_library_music(LibraryContext& ctx, Call& call);
void cmd_library_find_chords(LibraryContext& ctx, Call& call);
void cmd_library_chords(LibraryContext& ctx, Call& call);
void cmd_library_find_notes(LibraryContext& ctx, Call& call);
void cmd_library_notes(LibraryContext& ctx, Call& call);
void cmd_library_stems(LibraryContext& ctx, Call& call);
void cmd_player_load(LibraryContext& ctx, Call& call);

}  // namespace zv::commands
