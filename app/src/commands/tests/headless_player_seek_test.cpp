// Seeks while paused through the real program: what the virtual output plays after each seek must be the
// file's audio at the target, found in a full decode of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "app/src/commands/tests/headless_project_fixture.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::testing {
namespace {

constexpr double kSeekOutputRate = 48000.0;     // the fixture's output device
constexpr double kMp3Frame = 1152.0 / 44100.0;  // 26 ms: what a seek may be off by at most
// The heard audio and the reference went through different resamplers (the engine's libsoxr, ffmpeg's
// own), and a target falls between output samples: the right place correlates at 0.94 to 0.99, other
// stretches of the noise near it under 0.5.
constexpr double kSamePlace = 0.8;

bool run_quietly(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs of sound in the output, split by at least `gap` frames of exact silence (the output plays zeros
// while paused): (first frame, frame count) each.
std::vector<std::pair<std::size_t, std::size_t>> sounding_runs(const std::vector<float>& st,
                                                               std::size_t gap) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  const std::size_t n = st.size() / 2;
  const auto silent = [&](std::size_t i) { return st[2 * i] == 0.0f && st[2 * i + 1] == 0.0f; };
  std::size_t i = 0;
  while (i < n) {
    while (i < n && silent(i)) ++i;
    if (i == n) break;
    const std::size_t start = i;
    std::size_t last = i, zeros = 0;
    for (; i < n && zeros < gap; ++i) {
      if (silent(i)) {
        ++zeros;
      } else {
        zeros = 0;
        last = i;
      }
    }
    runs.emplace_back(start, last + 1 - start);
  }
  return runs;
}

// Where in `ref`, between frames lo and hi, the `len` frames of `heard` from `at` match best, by
// normalised correlation of the left channel: (frame, correlation).
std::pair<std::size_t, double> best_match(const std::vector<float>& ref, const std::vector<float>& heard,
                                          std::size_t at, std::size_t len, std::size_t lo, std::size_t hi) {
  double eh = 0;
  for (std::size_t k = 0; k < len; ++k) eh += double(heard[2 * (at + k)]) * heard[2 * (at + k)];
  std::pair<std::size_t, double> best{lo, -2.0};
  hi = std::min(hi, ref.size() / 2 - len);
  for (std::size_t o = lo; o < hi; ++o) {
    double c = 0, er = 0;
    for (std::size_t k = 0; k < len; ++k) {
      const double r = ref[2 * (o + k)];
      c += r * heard[2 * (at + k)];
      er += r * r;
    }
    const double v = er > 0 && eh > 0 ? c / std::sqrt(er * eh) : 0.0;
    if (v > best.second) best = {o, v};
  }
  return best;
}

class HeadlessPlayerSeek : public ProjectHeadless {};

// Seek while paused, play 0.45 s, pause, 40 times: some targets near the end (the file is read to its
// end and opened again), some anywhere, some near the start (inside the decoder's pre-roll) after those.
TEST_F(HeadlessPlayerSeek, EverySeekWhilePausedPlaysTheFileAtTheTarget) {
  // 20 s of stereo pink noise as a 128 kb/s MP3: every stretch of it is unlike every other.
  const fs::path mp3 = media / "bruit.mp3", full = devices.dir / "full.wav";
  fs::create_directories(media);
  ASSERT_TRUE(
      run_quietly("ffmpeg -nostdin -y -f lavfi -i anoisesrc=d=20:c=pink:a=0.4:r=44100 -ac 2 "
                  "-c:a libmp3lame -b:a 128k '" +
                  mp3.string() + "'"));
  ASSERT_TRUE(run_quietly("ffmpeg -nostdin -y -i '" + mp3.string() + "' -ar 48000 -c:a pcm_f32le '" +
                          full.string() + "'"));
  auto ref = audio::host::wav_read(full.string());
  ASSERT_TRUE(ref.ok());
  const double duration = double(ref->samples.size() / 2) / kSeekOutputRate;

  const std::int64_t id = import({mp3})[0];
  ok("player_volume", obj({{"percent", JsonValue(std::int64_t{100})}}));
  ok("player_load", obj({{"id", JsonValue(id)}, {"autoplay", JsonValue(false)}}));
  ASSERT_TRUE(state_after(0, [](const JsonValue& p) { return p.find("duration")->as_double() > 19.0; }));

  std::mt19937 rng(73);
  std::uniform_real_distribution<double> near_start(0.3, 0.9), near_end(duration - 1.2, duration - 0.6),
      anywhere(1.0, duration - 1.0);
  std::vector<double> targets;
  for (int i = 0; i < 40; ++i)
    targets.push_back(i % 4 == 0 ? near_end(rng) : i % 4 == 2 ? near_start(rng) : anywhere(rng));
  for (const double t : targets) {
    std::size_t from = current().events("player:state").size();
    ok("player_seek", obj({{"seconds", JsonValue(t)}}));
    // The state shows the target (the seek is answered before the engine has taken it).
    EXPECT_TRUE(state_after(from,
                            [t](const JsonValue& p) {
                              return std::fabs(p.find("position")->as_double() - t) < 0.002 &&
                                     p.find("error")->is_null();
                            }))
        << "seek to " << t;
    ok("player_play");
    std::this_thread::sleep_for(450ms);
    from = current().events("player:state").size();
    ok("player_pause");
    ASSERT_TRUE(state_after(from, [](const JsonValue& p) { return !p.find("playing")->as_bool(); }));
    std::this_thread::sleep_for(150ms);  // a stretch of silence between two plays
  }
  EXPECT_EQ(app.close_and_wait(), 0);

  auto heard = audio::host::wav_read(devices.wav().string());
  ASSERT_TRUE(heard.ok());
  const auto runs = sounding_runs(heard->samples, 2400);
  ASSERT_EQ(runs.size(), targets.size());
  const std::size_t len = 2048, fade = 480, tol = static_cast<std::size_t>(kMp3Frame * kSeekOutputRate);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto [start, frames] = runs[i];
    ASSERT_GT(frames, len + fade) << "play " << i;
    // The window starts 10 ms in, past the fade-in; it must sit where the target's audio does.
    const auto want = static_cast<std::size_t>(std::llround(targets[i] * kSeekOutputRate)) + fade;
    const auto [found, corr] = best_match(ref->samples, heard->samples, start + fade, len,
                                          want > tol ? want - tol : 0, want + tol + 1);
    std::ostringstream where;
    if (corr < kSamePlace) {
      const auto [far, fc] =
          best_match(ref->samples, heard->samples, start + fade, len, 0, ref->samples.size() / 2);
      where << "; the audio heard is at " << (double(far) - fade) / kSeekOutputRate << " s (" << fc << ")";
    }
    EXPECT_GT(corr, kSamePlace) << "play " << i << " after a seek to " << targets[i] << " s" << where.str();
  }
}

// MP3s at MPEG-1, 2 and 2.5 rates, with the encoder's tag as LAME writes it by default (at the lower rates
// its delay spans two frames): after a seek while paused, in the player and in the studio (the file as a
// project's one track), what plays is the file's audio at the target to within the rounding of the target
// to the file's and the output's frames, as in FFmpeg's full decode.
TEST_F(HeadlessPlayerSeek, AtEveryMpegRateASeekPlaysTheTargetToTheSample) {
  ok("player_volume", obj({{"percent", JsonValue(std::int64_t{100})}}));
  fs::create_directories(media);
  struct Played {
    std::string what;
    const std::vector<float>* ref;  // FFmpeg's full decode, converted to the output's rate
    double target;
  };
  std::vector<std::vector<float>> refs;
  refs.reserve(4);
  std::vector<Played> played;
  const auto seek_and_play = [&](const std::string& what, const std::vector<float>* ref) {
    for (const double t : {5.5, 0.4, 2.25, 7.1, 0.05, 3.333}) {
      std::size_t from = current().events("player:state").size();
      ok("player_seek", obj({{"seconds", JsonValue(t)}}));
      ASSERT_TRUE(state_after(
          from, [t](const JsonValue& p) { return std::fabs(p.find("position")->as_double() - t) < 0.002; }))
          << what << ", seek to " << t;
      ok("player_play");
      std::this_thread::sleep_for(300ms);
      from = current().events("player:state").size();
      ok("player_pause");
      ASSERT_TRUE(state_after(from, [](const JsonValue& p) { return !p.find("playing")->as_bool(); }));
      std::this_thread::sleep_for(150ms);
      played.push_back({what, ref, t});
    }
  };
  for (const int rate : {44100, 22050, 16000, 8000}) {
    const std::string r = std::to_string(rate);
    const fs::path mp3 = media / ("bruit-" + r + ".mp3"), full = devices.dir / ("full-" + r + ".wav");
    // White noise below 0.3 of the rate: every stretch unlike any other, and a frame off is far off.
    const std::string cutoff = std::to_string(rate * 3 / 10);
    ASSERT_TRUE(run_quietly("ffmpeg -nostdin -y -f lavfi -i anoisesrc=d=8:c=white:a=0.3:r=" + r +
                            " -af lowpass=f=" + cutoff + ",lowpass=f=" + cutoff + ",lowpass=f=" + cutoff +
                            " -ac 2 -c:a libmp3lame -b:a 64k '" + mp3.string() + "'"));
    ASSERT_TRUE(run_quietly("ffmpeg -nostdin -y -i '" + mp3.string() +
                            "' -af aresample=48000:resampler=soxr:precision=20 -c:a pcm_f32le '" +
                            full.string() + "'"));
    auto ref = audio::host::wav_read(full.string());
    ASSERT_TRUE(ref.ok());
    refs.push_back(std::move(ref->samples));
    const std::int64_t id = import({mp3})[0];
    std::size_t from = current().events("player:state").size();
    ok("player_load", obj({{"id", JsonValue(id)}, {"autoplay", JsonValue(false)}}));
    ASSERT_TRUE(state_after(from, [](const JsonValue& p) { return p.find("duration")->as_double() > 7.0; }));
    seek_and_play(r + " Hz in the player", &refs.back());

    ok("project_create", obj({{"name", JsonValue("Studio " + r)}}));
    add_tracks({id});
    ok("project_save");  // the next rate's project is made over this one
    from = current().events("player:state").size();
    ok("studio_load", obj({{"autoplay", false}}));
    ASSERT_TRUE(state_after(from, [](const JsonValue& p) {
      return p.find("project")->is_string() && p.find("duration")->as_double() > 7.0;
    }));
    seek_and_play(r + " Hz in the studio", &refs.back());
  }
  EXPECT_EQ(app.close_and_wait(), 0);
  auto heard = audio::host::wav_read(devices.wav().string());
  ASSERT_TRUE(heard.ok());
  const auto runs = sounding_runs(heard->samples, 2400);
  ASSERT_EQ(runs.size(), played.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto [start, frames] = runs[i];
    const Played& p = played[i];
    const std::size_t len = 2048, fade = 480, search = 4000;
    ASSERT_GT(frames, len + fade) << p.what << ", seek to " << p.target;
    const auto want = static_cast<std::size_t>(std::llround(p.target * kSeekOutputRate)) + fade;
    const auto [found, corr] = best_match(*p.ref, heard->samples, start + fade, len,
                                          want > search ? want - search : 0, want + search);
    EXPECT_GT(corr, 0.95) << p.what << ", seek to " << p.target;
    // A target rounds to a file frame, that frame to an output frame: 48000 / 8000 / 2 + 1 frames at most.
    EXPECT_LE(std::abs(static_cast<long>(found) - static_cast<long>(want)), 4)
        << p.what << ": after a seek to " << p.target << " s the audio heard is "
        << (static_cast<double>(found) - static_cast<double>(want)) / kSeekOutputRate * 1000 << " ms off";
  }
}

}  // namespace
}  // namespace zv::testing
