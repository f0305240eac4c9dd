// The bodies of the player, metronome and audio device commands.
#pragma once

namespace zv::commands {

struct Call;

void cmd_player_play(Call& call);
void cmd_player_pause(Call& call);
void cmd_player_stop(Call& call);
void cmd_player_seek(Call& call);
void cmd_player_loop(Call& call);
void cmd_player_state(Call& call);
void cmd_player_volume(Call& call);
void cmd_metronome_set(Call& call);
void cmd_metronome_start(Call& call);
void cmd_metronome_stop(Call& call);
void cmd_audio_devices(Call& call);

}  // namespace zv::commands
