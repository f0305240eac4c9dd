// The offline mixdown: the audible tracks of a render opened as one stretched reader set at the render
// rate and positioned at 0, their gain pairs (pan law x track gain x master gain), and a master chain
// built already switched to its settings. The callers' block loops pull mixed blocks from it. Owned by
// one job thread; shares nothing with the live engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "zorvane-audio/src/engine/track_stream.h"
#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-dsp/src/master/master_chain.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv::audio {

struct RenderTrack {
  std::filesystem::path path;
  float gain = 1.0f;  // linear
  float pan = 0.0f;   // -1 (left) .. 1 (right)
  bool mute = false;
  bool solo = false;
};

struct OfflineMixer {
  StretchedReader readers;                     // one per audible track, positioned at frame 0
  std::vector<std::pair<float, float>> gains;  // (left, right) per audible track, same order
  dsp::MasterChain chain;
  uint32_t rate = 0;
  bool has_tail = false;   // an audible delay or reverb sounds on after the input ends
  std::vector<float> mix;  // interleaved stereo mix buffer of one block, reused
};

// The tracks that sound: not muted and, when any track is soloed, soloed (a muted solo stays silent).
std::vector<std::size_t> audible_tracks(const std::vector<RenderTrack>& tracks);

// Errors: "export.nothingAudible" (empty detail) when no track sounds; the reader's errors unchanged.
AudioResult<OfflineMixer> offline_mixer_new(const std::vector<RenderTrack>& tracks, float master_gain,
                                            uint32_t rate, double speed, double pitch,
                                            const dsp::Mastering& mastering);

struct MixedBlock {
  std::size_t frames = 0;  // mixed frames now in the first 2 x frames samples of mixer.mix
  bool ended = false;      // the readers delivered their last frame
};

// Reads one block of every track and sums them with their gain pairs into `mixer.mix` (before the chain).
AudioResult<MixedBlock> offline_mix_block(OfflineMixer& mixer);

}  // namespace zv::audio
