/*
 * Renders small generated tracks to real WAV files, or measures them with no destination, and
 * checks the outcome against sums computed here, ffmpeg's decoding or libebur128. The sources live
 * in one shared folder that a Google Test environment creates before the first test and deletes
 * after the last. Renders that write go into a scratch folder of their own test, so listing it
 * shows whether a part file was left behind. The fixture helpers dereference the shared folder's
 * pointer, so they may run only inside tests, not during static initialisation.
 */
#include "zorvane-audio/src/render/render.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "zorvane-audio/src/render/tests/test_files.h"
#include "zorvane-dsp/src/lib/levels.h"
#include "zorvane-dsp/src/lib/pan.h"

namespace zv::audio {
namespace {

using testing::q;
using testing::ScratchDir;

// Generated sources, made once per test binary; sox runs repeatable (fixed seeds for noise and dither) so
// that every run measures the same material.
class Fixtures : public ::testing::Environment {
 public:
  // Hands out a reference to the static pointer itself, so that SetUp can fill it and TearDown can
  // delete through it. It is null until SetUp has run.
  static ScratchDir*& dir() {
    static ScratchDir* d = nullptr;
    return d;
  }
  void SetUp() override { dir() = new ScratchDir; }
  void TearDown() override { delete dir(); }
};
// Registered during static initialisation, before the tests start. Google Test takes ownership of
// the environment and deletes it, so nothing here may do so.
const auto* const kFixtures = ::testing::AddGlobalTestEnvironment(new Fixtures);

// Answers the path of a sox-generated file in the shared folder, running sox only when no file of
// that name exists yet. The name alone is the cache key: two calls with one name must pass the
// same arguments, as the two uses of "shot.wav" do, or the second silently gets the first one's
// material. `sox_args` must contain "{out}", which is where the quoted path goes.
std::filesystem::path fixture(const std::string& name, const std::string& sox_args) {
  const auto out = *Fixtures::dir() / name;
  if (!std::filesystem::exists(out)) {
    const std::string cmd = "sox -R -n " + sox_args.substr(0, sox_args.find("{out}")) + q(out) +
                            sox_args.substr(sox_args.find("{out}") + 5);
    // ADD_FAILURE marks the test as failed but does not stop it, so the path is still returned and
    // the render that follows will usually fail too.
    if (!testing::run(cmd)) ADD_FAILURE() << "fixture failed: " << cmd;
  }
  return out;
}

// A float WAV written sample by sample, for material that sox would clip.
std::filesystem::path float_fixture(const std::string& name, uint32_t rate,
                                    const std::vector<float>& samples) {
  // Unlike fixture(), this writes the file again on each call, so a name used twice holds the
  // later samples.
  const auto out = *Fixtures::dir() / name;
  // The header wants the data length in bytes: `samples` is interleaved stereo, so its size counts
  // single floats of 4 bytes, not frames.
  auto bytes = wav_header_stereo(rate, ExportFormat::Float32, static_cast<uint32_t>(samples.size() * 4));
  const std::size_t head = bytes.size();
  bytes.resize(head + samples.size() * 4);
  // An empty vector may answer a null data(), which memcpy must not be given even for 0 bytes. The
  // "empty.wav" fixture takes this way and ends up as a bare header.
  if (!samples.empty()) std::memcpy(bytes.data() + head, samples.data(), samples.size() * 4);
  testing::write_file(out, bytes);
  return out;
}

std::filesystem::path track_a() {
  return fixture("a.wav", "-r 48000 -b 16 -c 2 {out} synth 0.5 sine 440 sine 660 gain -6");
}
std::filesystem::path track_b() {
  return fixture("b.wav", "-r 48000 -b 16 -c 1 {out} synth 0.3 sine 1000 gain -3");
}
std::filesystem::path track_c() {
  return fixture("c.wav", "-r 48000 -b 16 -c 2 {out} synth 0.4 whitenoise gain -12");
}

RenderInput input_of(std::vector<RenderTrack> tracks, uint32_t rate = 48000) {
  RenderInput in;
  in.tracks = std::move(tracks);
  in.rate = rate;
  return in;
}

// The samples of a float32 file this writer made (68-byte header).
std::vector<float> float_samples(const std::filesystem::path& p) {
  const auto bytes = testing::read_file(p);
  // A file with no more than its header gives an empty vector; testing the size first also keeps
  // the unsigned subtraction from wrapping.
  std::vector<float> out(bytes.size() > 68 ? (bytes.size() - 68) / 4 : 0);
  if (!out.empty()) std::memcpy(out.data(), bytes.data() + 68, out.size() * 4);
  return out;
}

// Sources decoded by ffmpeg, once per binary.
const std::vector<float>& decoded(const std::filesystem::path& p, bool mono = false) {
  // Keyed by the path alone, so the `mono` of the first call for a file decides what later calls
  // get. A std::map keeps its elements in place when others are inserted, which lets a test hold
  // several of the returned references at once.
  static std::map<std::filesystem::path, std::vector<float>> cache;
  auto it = cache.find(p);
  if (it == cache.end()) it = cache.emplace(p, testing::ffmpeg_decode(p, mono)).first;
  return it->second;
}

struct Rendered {
  RenderFileResult result;
  std::vector<float> samples;  // decoded back by ffmpeg
};

// Renders and reads the file back, recording a failure if the render fails. It then answers an
// empty Rendered rather than stopping the test, so callers need a size check before they index the
// samples. Float32 files are read directly, byte for byte, which allows exact comparisons; other
// formats go through ffmpeg.
Rendered render_ok(const RenderInput& in, ExportFormat f, const std::filesystem::path& dest,
                   const RenderProgress& p = {}) {
  auto r = render_project_mix(in, f, dest, p);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().code + " " + r.error().detail);
  if (!r.ok()) return {};
  return {r.value(), f == ExportFormat::Float32 ? float_samples(dest) : testing::ffmpeg_decode(dest)};
}

TEST(OfflineMixer, AudibleTracksFollowMuteAndSolo) {
  struct Case {
    std::vector<std::pair<bool, bool>> mute_solo;
    std::vector<std::size_t> audible;
  };
  // A solo anywhere silences the tracks without one, and mute wins over solo on the same track. In
  // the fifth case the only soloed track is also muted, so it still shuts out the other two and
  // nothing is left. The answers are indices into the original list, in order.
  for (const Case& c : std::vector<Case>{
           {{{false, false}, {false, false}, {false, false}}, {0, 1, 2}},
           {{{true, false}, {false, true}, {true, false}}, {1}},
           {{{false, false}, {false, true}, {false, false}}, {1}},
           {{{false, true}, {true, true}, {false, true}}, {0, 2}},
           {{{false, false}, {true, true}, {false, false}}, {}},
           {{{true, false}, {true, false}}, {}},
       }) {
    std::vector<RenderTrack> tracks;
    for (auto [m, s] : c.mute_solo) tracks.push_back(RenderTrack{"x.wav", 1.0f, 0.0f, m, s});
    EXPECT_EQ(audible_tracks(tracks), c.audible);
  }
  std::vector<RenderTrack> none = {RenderTrack{track_a(), 1.0f, 0.0f, false, true}};
  none[0].mute = true;
  auto r = offline_mixer_new(none, 1.0f, 48000, 1.0, 0.0, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "export.nothingAudible");
  EXPECT_EQ(r.error().detail, "");
}

TEST(OfflineMixer, GainPairsAndTailFlag) {
  std::vector<RenderTrack> tracks = {{track_a(), 0.5f, 0.0f, false, false},
                                     {track_b(), 2.0f, 1.0f, false, false},
                                     {track_c(), 1.0f, -1.0f, true, false}};
  auto m = offline_mixer_new(tracks, 0.5f, 48000, 1.0, 0.0, {});
  ASSERT_TRUE(m.ok());
  // Each pair is track gain times master times the pan gains. Track a: 0.5 x 0.5 = 0.25 on both
  // sides, as centre pan is unity here. Track b: 2.0 x 0.5 = 1.0, panned hard right, so (0, 1).
  // Track c is muted and gets no entry at all.
  EXPECT_EQ(m.value().gains, (std::vector<std::pair<float, float>>{{0.25f, 0.25f}, {0.0f, 1.0f}}));
  EXPECT_FALSE(m.value().has_tail);

  // A master of zero is not the same as nothing audible: the tracks stay in the mix with gains of
  // 0, so the render keeps its length instead of failing with "export.nothingAudible".
  auto silent = offline_mixer_new(tracks, 0.0f, 48000, 1.0, 0.0, {});
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(silent.value().gains, (std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {0.0f, 0.0f}}));
  EXPECT_EQ(silent.value().readers.readers.size(), 2u) << "every reader still opens";

  struct Case {
    bool on, delay_on;
    float delay_mix;
    bool reverb_on;
    float reverb_mix;
    bool tail;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A tail needs mastering on and at least one of delay or reverb that is both switched on and
  // mixed in. The first case has a reverb mix of 0.3 but mastering off, so it has none; the fifth
  // has a delay mix of 0.5 with the delay off and a reverb at mix 0, so none either.
  for (const Case& c : {Case{false, false, 0, true, 0.3f, false}, Case{true, true, 0.0f, false, 0, false},
                        Case{true, true, 0.2f, false, 0, true}, Case{true, false, 0, true, 0.1f, true},
                        Case{true, false, 0.5f, true, 0.0f, false},
                        // A NaN mix is the default mix to the chain, so it sounds and has a tail.
                        Case{true, true, nan, false, 0, true}}) {
    dsp::Mastering s;
    s.on = c.on;
    s.delay.on = c.delay_on;
    s.delay.mix = c.delay_mix;
    s.reverb.on = c.reverb_on;
    s.reverb.mix = c.reverb_mix;
    auto t = offline_mixer_new({tracks[0]}, 1.0f, 48000, 1.0, 0.0, s);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(t.value().has_tail, c.tail) << c.on << c.delay_on << c.delay_mix << c.reverb_on << c.reverb_mix;
  }

  auto missing = offline_mixer_new({{*Fixtures::dir() / "nope.wav"}}, 1.0f, 48000, 1.0, 0.0, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "audio.openFailed");
}

TEST(RenderMix, SumsTracksWithGainPanMuteAndSolo) {
  ScratchDir out;
  const auto& a = decoded(track_a());
  const auto& b = decoded(track_b(), true);
  const auto& c = decoded(track_c());
  // Sizes count interleaved samples: 0.5 s at 48000 is 24000 frames, or 48000 floats. The
  // one-channel track b also comes back as two values per frame, which lets the sum below treat
  // the sources alike.
  ASSERT_EQ(a.size(), 2u * 24000u);
  ASSERT_EQ(b.size(), 2u * 14400u);

  struct Case {
    std::vector<RenderTrack> tracks;
    float master;
  };
  const std::vector<Case> cases = {
      {{{track_a(), 0.5f, 0.0f, false, false},
        {track_b(), 1.5f, 0.5f, false, false},
        {track_c(), 1.0f, -1.0f, false, false}},
       1.0f},
      {{{track_a(), 1.0f, 1.0f, false, false},
        {track_b(), 1.0f, 0.0f, true, false},
        {track_c(), 0.7f, -0.25f, false, false}},
       0.8f},
      {{{track_a(), 1.0f, 0.0f, false, false},
        {track_b(), 0.9f, -0.5f, false, true},
        {track_c(), 1.0f, 0.0f, false, false}},
       1.0f},
  };
  const std::vector<const std::vector<float>*> src = {&a, &b, &c};
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& cs = cases[ci];
    RenderInput in = input_of(cs.tracks);
    in.master_gain = cs.master;
    const Rendered r = render_ok(in, ExportFormat::Float32, out / ("mix" + std::to_string(ci) + ".wav"));

    const auto audible = audible_tracks(cs.tracks);
    std::size_t frames = 0;
    // The mix lasts as long as its longest audible track. In the third case only b is soloed, so
    // 14400 frames are expected although a has 24000.
    for (auto i : audible) frames = std::max(frames, src[i]->size() / 2);
    ASSERT_EQ(r.samples.size(), 2 * frames) << "case " << ci;
    EXPECT_EQ(r.result.frames, frames);
    float worst = 0.0f;
    for (std::size_t j = 0; j < frames; ++j) {
      float l = 0.0f, rr = 0.0f;
      for (auto i : audible) {
        const auto [pl, pr] = dsp::pan_gains(cs.tracks[i].pan);
        const float g = cs.tracks[i].gain * cs.master;
        // A track that has ended adds nothing while the longer ones play on.
        if (2 * j < src[i]->size()) {
          l += (*src[i])[2 * j] * (pl * g);
          rr += (*src[i])[2 * j + 1] * (pr * g);
        }
      }
      // The sum is clamped before comparing because the writer clamps what goes into the file. The
      // small tolerance leaves room for float rounding in a different order of operations.
      worst = std::fmax(worst, std::fabs(r.samples[2 * j] - std::clamp(l, -1.0f, 1.0f)));
      worst = std::fmax(worst, std::fabs(r.samples[2 * j + 1] - std::clamp(rr, -1.0f, 1.0f)));
    }
    EXPECT_LE(worst, 1e-6f) << "case " << ci;
  }
}

// Ten seconds at 44100 are 441000 frames and must become exactly 480000 at 48000, with no frame
// lost or added by the resampler at either end.
TEST(RenderMix, ResampledPcm24HasExactLengthAndPcm16Repeats) {
  ScratchDir out;
  const auto t1 = fixture("ten1.wav", "-r 44100 -b 16 -c 2 {out} synth 10 sine 220 gain -10");
  const auto t2 = fixture("ten2.wav", "-r 44100 -b 16 -c 1 {out} synth 10 pinknoise gain -20");
  RenderInput in = input_of({{t1, 1.0f, -0.3f, false, false}, {t2, 0.8f, 0.4f, false, false}}, 48000);

  auto r24 = render_project_mix(in, ExportFormat::Pcm24, out / "mix24.wav", {});
  ASSERT_TRUE(r24.ok()) << r24.error().code << " " << r24.error().detail;
  EXPECT_EQ(r24.value().frames, 480000u);
  const auto bytes = testing::read_file(out / "mix24.wav");
  ASSERT_EQ(bytes.size(), 68u + 6u * 480000u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 68),
            wav_header_stereo(48000, ExportFormat::Pcm24, 6u * 480000u));

  // Two renders of one input must agree byte for byte even with dither, because a new writer
  // starts its dither state from the same fixed seed. A state shared between files would break
  // this.
  ASSERT_TRUE(render_project_mix(in, ExportFormat::Pcm16, out / "one.wav", {}).ok());
  ASSERT_TRUE(render_project_mix(in, ExportFormat::Pcm16, out / "two.wav", {}).ok());
  EXPECT_EQ(testing::read_file(out / "one.wav"), testing::read_file(out / "two.wav"));
  // The listing also proves that the part files are gone after a finished render.
  EXPECT_EQ(out.entries(), (std::vector<std::string>{"mix24.wav", "one.wav", "two.wav"}));
}

TEST(RenderMix, SilenceRendersAsDitherOnlyAndEmptyTracksAsABareHeader) {
  ScratchDir out;
  const auto silent = float_fixture("silent.wav", 48000, std::vector<float>(2 * 24000, 0.0f));
  auto r = render_project_mix(input_of({{silent}}), ExportFormat::Pcm16, out / "s.wav", {});
  ASSERT_TRUE(r.ok()) << r.error().code;
  EXPECT_EQ(r.value().frames, 24000u);
  const auto bytes = testing::read_file(out / "s.wav");
  ASSERT_EQ(bytes.size(), 44u + 4u * 24000u);
  // On silence, dither of at most one step followed by rounding can only give -1, 0 or 1. A larger
  // value would mean noise from somewhere else in the chain.
  std::set<int> values;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    values.insert(static_cast<int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  EXPECT_TRUE(values.count(0) == 1 && values.size() <= 3 && *values.begin() >= -1 && *values.rbegin() <= 1);

  const auto empty = float_fixture("empty.wav", 48000, {});
  // Reverb is switched on although there is no input: the tail must not add frames to a render
  // without any, so the file is only a header with a data length of 0.
  RenderInput in = input_of({{empty}});
  in.mastering.on = true;
  in.mastering.reverb.on = true;
  auto e = render_project_mix(in, ExportFormat::Pcm24, out / "e.wav", {});
  ASSERT_TRUE(e.ok()) << e.error().code << " " << e.error().detail;
  EXPECT_EQ(e.value().frames, 0u);
  EXPECT_EQ(testing::read_file(out / "e.wav"), wav_header_stereo(48000, ExportFormat::Pcm24, 0));
}

TEST(RenderMix, EffectTailIsCutAtTheFirstSilentBlockAndAtTenSeconds) {
  ScratchDir out;
  const auto shot = fixture("shot.wav", "-r 48000 -b 16 -c 2 {out} synth 0.1 sine 500 gain -6");
  const uint64_t input = 4800;
  // Longer than the echo time, so the echoes follow each other without a silent gap.
  const auto phrase = fixture("phrase.wav", "-r 48000 -b 16 -c 2 {out} synth 0.5 sine 500 gain -6");

  RenderInput verb = input_of({{shot}});
  verb.mastering.on = true;
  verb.mastering.limiter.on = false;
  verb.mastering.reverb.on = true;
  verb.mastering.reverb.size = 0.2f;
  verb.mastering.reverb.mix = 0.3f;
  const Rendered r = render_ok(verb, ExportFormat::Float32, out / "verb.wav");
  // The tail must add more than one block of 2048 frames to the 4800 of the input, yet end before
  // the ten-second limit, which shows that silence stopped it and not the limit.
  EXPECT_GT(r.result.frames, input + 2048);
  EXPECT_LT(r.result.frames, input + 10 * 48000);
  // The last written block is the last one that still sounded.
  const std::size_t n = r.samples.size();
  ASSERT_GE(n, 2 * 2048u);
  // Looks at the last 2048 frames, interleaved, hence the factor 2. If the silent block that ends
  // the tail were written too, this peak would fall below 1e-5.
  const float last_peak = dsp::buffer_peak(std::span<const float>(r.samples.data() + n - 2 * 2048, 2 * 2048));
  EXPECT_GE(last_peak, 1e-5f);

  RenderInput echo = input_of({{phrase}});
  echo.mastering.on = true;
  echo.mastering.delay.on = true;
  echo.mastering.delay.feedback = 0.9f;
  echo.mastering.delay.mix = 0.5f;
  // A feedback of 0.9 keeps the echoes sounding past the limit, so the length is fixed: 24000
  // frames of input plus 480000 of tail, 504000 in total.
  auto e = render_project_mix(echo, ExportFormat::Float32, out / "echo.wav", {});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e.value().frames, 24000u + 10 * 48000) << "the tail stops at ten seconds";

  // Mastering on without delay or reverb: exactly the tracks' frames.
  RenderInput dry = input_of({{shot}});
  dry.mastering.on = true;
  dry.mastering.compressor.on = true;
  auto d = render_project_mix(dry, ExportFormat::Float32, out / "dry.wav", {});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.value().frames, input);
}

TEST(RenderMix, ProgressOfMixAndTrackRenders) {
  ScratchDir out;
  RenderInput in = input_of({{track_a()}});  // 24000 frames
  std::vector<std::pair<double, std::string>> seen;
  RenderProgress p;
  p.report = [&](double f, std::string_view step) { seen.emplace_back(f, std::string(step)); };
  p.expected_frames = 24000;
  p.share = 0.8;
  ASSERT_TRUE(render_project_mix(in, ExportFormat::Pcm16, out / "m.wav", p).ok());
  // 24000 frames in blocks of 2048 make 12 blocks, the last one partly filled, with at least one
  // report for each.
  ASSERT_GE(seen.size(), 12u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, "export.rendering");
    if (i > 0) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  // The first report counts the first block less 2 ms: (2048 - 96) / 24000 x 0.8, about 0.065. The
  // tolerance of 0.001 equals 30 frames, fine enough to notice if the 96 were not taken off.
  EXPECT_NEAR(seen.front().first, 0.8 * (2048.0 - in.rate * 0.002) / 24000.0, 1e-3);
  EXPECT_DOUBLE_EQ(seen.back().first, 0.8);

  seen.clear();
  // With no expected length there is nothing to divide by, so each report already stands at the
  // full share.
  p.expected_frames = 0;
  ASSERT_TRUE(render_project_mix(in, ExportFormat::Pcm16, out / "m0.wav", p).ok());
  for (auto& s : seen) EXPECT_DOUBLE_EQ(s.first, 0.8);

  seen.clear();
  p.expected_frames = 12000;  // an underestimate never passes the track's slot
  // Slot 2 of 4 runs from 0.5 to 0.75. The render yields 24000 frames against 12000 expected, so
  // the fraction would reach twice the slot without a cap. The share of 0.8 is still set but does
  // not scale this range.
  p.index = 2;
  p.count = 4;
  ASSERT_TRUE(render_project_tracks(in, ExportFormat::Pcm16, out / "t.wav", p).ok());
  for (auto& s : seen) {
    EXPECT_EQ(s.second, "export.renderingTracks");
    EXPECT_GT(s.first, 0.5);
    EXPECT_LE(s.first, 0.75);
  }
  EXPECT_DOUBLE_EQ(seen.back().first, 0.75);

  // A measure pass reports within its slot, with its caller's step, each report before its checkpoint.
  seen.clear();
  int checkpoints = 0;
  // The comma expression counts the call and answers true, which lets the render go on. Equal
  // counts of reports and checkpoints show that they come in pairs.
  p.checkpoint = [&] { return ++checkpoints, true; };
  p.expected_frames = 24000;
  p.index = 1;
  p.count = 4;
  p.step = "master.normalizing";
  ASSERT_TRUE(render_measure(in, p).ok());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(checkpoints));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].second, "master.normalizing");
    EXPECT_GT(seen[i].first, 0.25);
    EXPECT_LE(seen[i].first, 0.5);
    if (i > 0) {
      EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
  }
  EXPECT_DOUBLE_EQ(seen.back().first, 0.5);
}

TEST(RenderMix, CancelLeavesNoPartFileAndTheDestinationUnchanged) {
  ScratchDir out;
  const auto shot = fixture("shot.wav", "-r 48000 -b 16 -c 2 {out} synth 0.1 sine 500 gain -6");
  RenderInput in = input_of({{shot}});
  in.mastering.on = true;
  in.mastering.reverb.on = true;
  in.mastering.reverb.mix = 0.3f;

  // A full render counts the checkpoints first, to make sure that the sixth one used for
  // cancelling below really exists and lies in the tail, beyond the three input blocks.
  int total = 0;
  RenderProgress count;
  count.checkpoint = [&] { return ++total, true; };
  ASSERT_TRUE(render_project_mix(in, ExportFormat::Pcm16, out / "full.wav", count).ok());
  // 4800 frames are three reader blocks; the rest of the checkpoints come from the tail.
  ASSERT_GT(total, 6);

  const auto dest = out / "keep.wav";
  testing::write_file(dest, {4, 5, 6});
  for (int cancel_at : {2, 6}) {  // in the block loop, in the tail
    int calls = 0;
    RenderProgress p;
    // Answers false on call number `cancel_at`. That `calls` equals it afterwards shows that the
    // render stops at the first refusal and does not ask again.
    p.checkpoint = [&] { return ++calls < cancel_at; };
    auto r = render_project_mix(in, ExportFormat::Pcm16, dest, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "jobs.cancelled");
    EXPECT_EQ(calls, cancel_at);
    // Only the earlier full render and the planted destination remain. The three bytes in the
    // latter must survive, as the part file takes its name only at a successful finish.
    EXPECT_EQ(out.entries(), (std::vector<std::string>{"full.wav", "keep.wav"}));
    EXPECT_EQ(testing::read_file(dest), (std::vector<uint8_t>{4, 5, 6}));
  }

  // The first member, the report callback, is left empty: a measure pass must work without one and
  // still obey its checkpoint.
  auto m = render_measure(in, RenderProgress{{}, [] { return false; }});
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code, "jobs.cancelled");
}

TEST(RenderMix, MaterialAboveFullScaleIsClampedOnlyInTheFile) {
  ScratchDir out;
  std::vector<float> hot;
  // Only the left channel goes over full scale: |1.5 sin| is above 1 for roughly half of its 4800
  // samples, well over the 1000 asked for below. The right one stays at 0.5 and must come through
  // untouched.
  for (int i = 0; i < 4800; ++i) hot.insert(hot.end(), {1.5f * std::sin(0.01f * i), 0.5f});
  const auto src = float_fixture("hot_short.wav", 48000, hot);
  const Rendered r = render_ok(input_of({{src}}), ExportFormat::Float32, out / "hot.wav");
  // Peak and clip count describe the signal before the clamp, so 1.5 is reported although the file
  // holds nothing above 1.0.
  EXPECT_NEAR(r.result.peak, 1.5f, 1e-3f);
  EXPECT_GT(r.result.clipped, 1000u);
  ASSERT_EQ(r.samples.size(), hot.size());
  // Exact equality holds because a centred track at unity gain is not altered and Float32 adds
  // neither dither nor quantising.
  for (std::size_t i = 0; i < hot.size(); ++i) ASSERT_EQ(r.samples[i], std::clamp(hot[i], -1.0f, 1.0f)) << i;
}

// Each failure has to keep the code of the layer it comes from: the reader for an absent source,
// the mixer for an inaudible set, the writer for a folder that does not exist. The final listing
// checks that no failure left a file behind.
TEST(RenderMix, ReaderAndWriterErrorsComeBackUnchanged) {
  ScratchDir out;
  auto missing = render_project_mix(input_of({{out / "absent.wav"}}), ExportFormat::Pcm16, out / "x.wav", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "audio.openFailed");
  auto nothing = render_project_mix(input_of({{track_a(), 1.0f, 0.0f, true, false}}), ExportFormat::Pcm16,
                                    out / "x.wav", {});
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().code, "export.nothingAudible");
  auto no_rate = render_project_mix(input_of({{track_a()}}, 0), ExportFormat::Pcm16, out / "x.wav", {});
  ASSERT_FALSE(no_rate.ok());
  EXPECT_EQ(no_rate.error().code, "audio.unsupported");
  auto folder = render_project_mix(input_of({{track_a()}}), ExportFormat::Pcm16, out / "no" / "x.wav", {});
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, "export.writeFailed");
  EXPECT_TRUE(out.entries().empty());
}

// Zero crossings per second of the left channel.
double crossings_hz(const std::vector<float>& s, std::size_t from, std::size_t to, uint32_t rate) {
  std::size_t n = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if ((s[2 * i - 2] < 0) != (s[2 * i] < 0)) ++n;
  // A sine changes sign twice per cycle, hence the half. Over 12000 frames at 48000, a quarter
  // second, 440 Hz gives about 220 changes: 220 / 2 / 0.25 = 440. One change more or less moves
  // the answer by 2 Hz.
  return static_cast<double>(n) / 2.0 / (static_cast<double>(to - from) / rate);
}

TEST(RenderMix, SpeedAndPitchGoThroughTheStretchers) {
  ScratchDir out;
  const auto tone = fixture("tone.wav", "-r 48000 -b 16 -c 2 {out} synth 2 sine 440 gain -6");
  struct Case {
    double speed, semitones;
    std::size_t frames;
    double hz;
  };
  // The two seconds of tone are 96000 frames. Speed changes the length and keeps the pitch: 2.0
  // gives 48000 frames, still at 440 Hz. Semitones do the reverse: 12 of them double the frequency
  // to 880 Hz and leave the length alone.
  for (const Case& c :
       {Case{2.0, 0.0, 48000, 440.0}, Case{0.5, 0.0, 192000, 440.0}, Case{1.0, 12.0, 96000, 880.0}}) {
    RenderInput in = input_of({{tone}});
    in.speed = c.speed;
    in.semitones = c.semitones;
    const Rendered r = render_ok(in, ExportFormat::Float32, out / "s.wav");
    const std::size_t frames = r.samples.size() / 2;
    // Every input frame is heard (the stretchers are flushed), and at most the last blocks' rounding more.
    EXPECT_GE(frames, c.frames) << c.speed << " " << c.semitones;
    EXPECT_LE(frames, c.frames + 2 * 2048) << c.speed << " " << c.semitones;
    // Counts only in the second quarter of the render, away from the stretchers' start and flush.
    EXPECT_NEAR(crossings_hz(r.samples, frames / 4, frames / 2, 48000), c.hz, 15.0)
        << c.speed << " " << c.semitones;
  }
}

// libebur128 over the same signal: the decoded file, as the render reads it at unity gain.
struct Reference {
  double integrated;
  double true_peak;
};
Reference ebur128_of(const std::vector<float>& s, uint32_t rate) {
  ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  // The library counts frames, not samples, hence the half.
  ebur128_add_frames_float(st, s.data(), s.size() / 2);
  Reference r{};
  ebur128_loudness_global(st, &r.integrated);
  double l = 0, rr = 0;
  ebur128_true_peak(st, 0, &l);
  ebur128_true_peak(st, 1, &rr);
  // True peak is reported per channel as a linear value; the render has one figure for both, so
  // the louder channel counts.
  r.true_peak = std::max(l, rr);
  ebur128_destroy(&st);
  return r;
}

TEST(RenderMeasure, AgreesWithLibebur128) {
  std::vector<float> bursts, split, hot;
  const uint32_t rate = 48000;
  for (uint32_t i = 0; i < 4 * rate; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Sound for 0.2 s of each half second, so that the gaps pull measuring blocks down and the
    // loudness gate has work to do.
    const bool on = std::fmod(t, 0.5) < 0.2;
    const float v = on ? static_cast<float>(0.7 * std::sin(2 * M_PI * 997 * t)) : 0.0f;
    bursts.insert(bursts.end(), {v, 0.5f * v});
    // The second half is 0.02 against 0.5, about 28 dB lower. That is far below the relative gate,
    // so a measure that averaged the whole file without gating would come out too low.
    const float w = static_cast<float>((t < 2.0 ? 0.5 : 0.02) * std::sin(2 * M_PI * 440 * t));
    split.insert(split.end(), {w, w});
    const float h = static_cast<float>(2.0 * std::sin(2 * M_PI * 1000 * t + 0.3));
    hot.insert(hot.end(), {h, -h});
  }
  struct Case {
    std::filesystem::path path;
    uint32_t rate;
    const std::vector<float>* samples;  // null: decoded by ffmpeg
  };
  const std::vector<Case> cases = {
      {fixture("pink.wav", "-r 48000 -b 16 -c 2 {out} synth 4 pinknoise gain -15"), rate, nullptr},
      {fixture("pink44.wav", "-r 44100 -b 24 -c 2 {out} synth 3 pinknoise gain -9"), 44100, nullptr},
      {float_fixture("bursts.wav", rate, bursts), rate, &bursts},
      {float_fixture("split.wav", rate, split), rate, &split},
      // Above full scale: measured as it is, never clamped first.
      {float_fixture("hot.wav", rate, hot), rate, &hot}};
  for (const Case& c : cases) {
    // Material built here is compared from memory, the rest as ffmpeg decodes it, so the reference
    // does not depend on the render's own reader.
    const auto& samples = c.samples ? *c.samples : decoded(c.path);
    auto m = render_measure(input_of({{c.path}}, c.rate), {});
    ASSERT_TRUE(m.ok()) << c.path << " " << m.error().code << " " << m.error().detail;
    const Reference ref = ebur128_of(samples, c.rate);
    EXPECT_EQ(m.value().frames, samples.size() / 2) << c.path;
    ASSERT_TRUE(m.value().integrated_lufs) << c.path;
    EXPECT_NEAR(*m.value().integrated_lufs, ref.integrated, 0.1) << c.path;
    // Both peaks are linear and are turned into decibels, so that 0.2 means the same relative
    // error for quiet and for loud material.
    EXPECT_NEAR(20 * std::log10(m.value().true_peak), 20 * std::log10(ref.true_peak), 0.2) << c.path;
  }
  auto hot_m = render_measure(input_of({{*Fixtures::dir() / "hot.wav"}}), {});
  ASSERT_TRUE(hot_m.ok());
  // The sine has an amplitude of 2.0; had it been clamped before measuring, the peak would sit
  // near 1.
  EXPECT_GT(hot_m.value().true_peak, 1.9f);
}

}  // namespace
}  // namespace zv::audio
