// A project as what the player holds: loading its playable tracks into the engine, pushing its mix without
// a reload, following its edits, letting it go, and reading back where the transport stands. Command
// threads, several at once; the source lock is held only to read, compare or replace the value.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/src/player/player.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv {

// Held by every player load across its wait for the engine, so that two loads cannot interleave and
// one restore the other's stale source. The engine's state callback never takes it.
std::mutex& player_load_mutex();

// One playable track: a document track whose source file is there, its path resolved against the
// project folder.
struct ProjectPlayTrack {
  std::string id;
  std::string path;
  double seconds = 0.0;     // the source's durationMs / 1000
  std::string sha256 = {};  // the content `seconds` was measured from
};

// The mix of one document track, playable or not.
struct ProjectTrackMix {
  std::string id;
  float gain_db = 0.0f;
  float pan = 0.0f;
  bool mute = false;
  bool solo = false;
};

// What the player reads of an open project's view.
struct ProjectPlayback {
  std::string path;                      // the project folder as the view's text
  std::vector<ProjectPlayTrack> tracks;  // in document order, missing sources left out
  std::vector<ProjectTrackMix> mix;      // every document track, in document order
  double speed = 1.0;
  double semitones = 0.0;
  float master_db = 0.0f;
  dsp::Mastering mastering;
};

// Where the transport of a held project stands: what a save writes into the document.
struct TransportSnapshot {
  double position = 0.0;  // seconds
  std::optional<std::pair<double, double>> loop;
};

// Single precision: -150 dB or below is exactly 0, otherwise 10^(dB/20).
float db_to_gain(float db) noexcept;

// Makes the project the player's source and loads its playable tracks (not playing), then pushes the
// mix, sets the loop, seeks to `position` and plays with `autoplay`. "project.nothingToPlay" when no
// track is playable (nothing changes); a refused load puts the previous source back and answers the
// engine's error.
AppResult<void> player_load_project(Player& player, const ProjectPlayback& project, bool autoplay,
                                    double position, std::optional<std::pair<double, double>> loop);

// Pushes speed and pitch, mastering, and each held track's gain (with the master gain), pan, mute and
// solo, when the player holds a project; the caller makes sure it is this one. Never reloads.
void player_apply_mix(Player& player, const ProjectPlayback& project);

// After an edit of the project the player holds (same path text): the same playable tracks (ids equal,
// paths equal as paths) only take the mix; other tracks reload it where it stands (playing on when it
// played, loop kept); no playable track unloads it. Anything else held is left alone.
AppResult<void> player_sync_project(Player& player, const ProjectPlayback& project);

// When the player holds the project with exactly that path text: the source becomes none and the
// engine unloads.
void player_unload_project(Player& player, const std::string& path);

// The position and loop when the player holds that project and the engine has it loaded.
std::optional<TransportSnapshot> player_project_position(const Player& player, const std::string& path);

}  // namespace zv
