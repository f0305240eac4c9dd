// The player, metronome and audio device commands: each posts to the engine (or reads it) and answers at
// once.
#pragma once

namespace zv {
struct Player;
}

namespace zv::commands {

struct Call;

struct PlayerContext {
  Player& player;
};

void cmd_player_play(PlayerContext& ctx, Call& call);
void cmd_player_pause(PlayerContext& ctx, Call& call);
void cmd_player_stop(PlayerContext& ctx, Call& call);
void cmd_player_seek(PlayerContext& ctx, Call& call);
void cmd_player_loop(PlayerContext& ctx, Call& call);
void cmd_player_state(PlayerContext& ctx, Call& call);
void cmd_player_volume(PlayerContext& ctx, Call& call);
void cmd_metronome_set(PlayerContext& ctx, Call& call);
void cmd_metronome_start(PlayerContext& ctx, Call& call);
void cmd_metronome_stop(PlayerContext& ctx, Call& call);
void cmd_audio_devices(Call& call);

}  // namespace zv::commands
