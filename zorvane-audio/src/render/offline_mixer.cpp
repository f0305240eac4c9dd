#include "zorvane-audio/src/render/offline_mixer.h"

#include <algorithm>
#include <cmath>

#include "zorvane-audio/src/mixer/track_mix.h"
#include "zorvane-dsp/src/lib/pan.h"
#include "zorvane-dsp/src/lib/ramp.h"

namespace zv::audio {

std::vector<std::size_t> audible_tracks(const std::vector<RenderTrack>& tracks) {
  const bool any_solo =
      std::any_of(tracks.begin(), tracks.end(), [](const RenderTrack& t) { return t.solo; });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (!tracks[i].mute && (!any_solo || tracks[i].solo)) out.push_back(i);
  return out;
}

AudioResult<OfflineMixer> offline_mixer_new(const std::vector<RenderTrack>& tracks, float master_gain,
                                            uint32_t rate, double speed, double pitch,
                                            const dsp::Mastering& mastering) {
  const std::vector<std::size_t> audible = audible_tracks(tracks);
  if (audible.empty()) return audio_err("export.nothingAudible");

  OfflineMixer m;
  std::vector<std::filesystem::path> paths;
  for (const std::size_t i : audible) {
    const auto [pl, pr] = dsp::pan_gains(tracks[i].pan);
    const float g = tracks[i].gain * master_gain;
    m.gains.emplace_back(pl * g, pr * g);
    paths.push_back(tracks[i].path);
  }
  ZV_TRY_ASSIGN(m.readers, stretched_reader_new(paths, rate, speed, pitch));
  ZV_TRY(stretch_reader_seek(m.readers, 0));

  // The chain works from the sanitized settings, so the tail decision must too: a NaN mix becomes the
  // field's default there and sounds.
  const dsp::Mastering s = dsp::mastering_sanitize(mastering);
  m.chain = dsp::master_chain_build(rate, s);
  m.rate = rate;
  m.has_tail = s.on && ((s.delay.on && s.delay.mix > 0.0f) || (s.reverb.on && s.reverb.mix > 0.0f));
  m.mix.assign(2 * kStreamBlockFrames, 0.0f);
  return m;
}

AudioResult<MixedBlock> offline_mix_block(OfflineMixer& m) {
  ZV_TRY_ASSIGN(const BlockRead got, stretch_read_block(m.readers, stretch_block_frames(m.readers), false));
  const std::size_t n = got.produced;
  if (m.mix.size() < 2 * n) m.mix.resize(2 * n);  // a reader block never passes 2048 frames
  float* out = m.mix.data();
  std::fill(out, out + 2 * n, 0.0f);
  for (std::size_t t = 0; t < m.gains.size(); ++t) {
    const std::span<const float> src = stretch_take_frames(m.readers, t);
    // The live mixer's step with its ramps settled on the fixed pair: a track shorter than the block
    // adds only the frames it has.
    dsp::Ramp left, right;
    dsp::ramp_settle(left, m.gains[t].first);
    dsp::ramp_settle(right, m.gains[t].second);
    track_mix_add(std::span<float>(out, 2 * n), src, left, right);
  }
  return MixedBlock{n, got.ended};
}

}  // namespace zv::audio
