// The recorder commands: open an input, switch its monitoring, start a take on the armed tracks while
// the open project plays, stop it (the takes become tracks of that project), close the recorder; and the
// takes a stopped program left in the project's media folder, offered when it opens. Each
// calls the recorder slot, the player and the project service one after another, holding no lock of its
// own across them.
#pragma once

namespace zv {
struct LibraryService;
struct Player;
struct ProjectService;
struct RecorderSlot;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct RecorderContext {
  RecorderSlot& recorder;
  Player& player;                 // the engine: output clock, transport, metronome, monitoring
  ProjectService& projects;       // the project a take records into
  const LibraryService& library;  // the probe of each take file
  const SettingsState& settings;  // the input device and rate
};

void cmd_recorder_open(RecorderContext& ctx, Call& call);
void cmd_recorder_monitor(RecorderContext& ctx, Call& call);
void cmd_recorder_start(RecorderContext& ctx, Call& call);
void cmd_recorder_stop(RecorderContext& ctx, Call& call);
void cmd_recorder_close(RecorderContext& ctx, Call& call);
// The offer of takes no document of the open project listed: added as tracks (`accept`) or let go.
void cmd_project_recover_takes(RecorderContext& ctx, Call& call);

}  // namespace zv::commands
