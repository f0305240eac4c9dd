// The shared operations of the library service: hashing, picture types, cover files, extensions, the
// peaks cache, result files, the media probe and the row lookups.
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "app/src/library/library_peaks.h"
#include "app/src/library/tests/library_fixture.h"
#include "app/src/store/library_files.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/path/path_text.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::LibraryFixture;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScannedFile row_for(const fs::path& p, const std::string& sha, std::int64_t duration_ms = 1000) {
  ScannedFile f;
  f.path = p.string();
  f.sha256 = sha;
  f.format = "WAV";
  f.duration_ms = duration_ms;
  f.sample_rate = 44100;
  f.channels = 2;
  return f;
}

using LibraryService_ = LibraryFixture;

TEST_F(LibraryService_, TellsPictureTypesByTheirFirstBytes) {
  auto ext = [](std::vector<std::uint8_t> b) { return image_extension_of(b).value_or("-"); };
  EXPECT_EQ(ext({0xFF, 0xD8, 0xFF}), "jpg");
  EXPECT_EQ(ext({0xFF, 0xD8}), "-");
  EXPECT_EQ(ext({'G', 'I', 'F', '8', '9', 'a'}), "gif");
  EXPECT_EQ(ext({0x89, 0x50, 0x4E, 0x47, 0x0D}), "png");
  EXPECT_EQ(ext({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'P'}), "webp");
  EXPECT_EQ(ext({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'E', 'B', 'X'}), "-");
  EXPECT_EQ(ext({'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E'}), "-");
  EXPECT_EQ(ext({'h', 'e', 'l', 'l', 'o'}), "-");
}

TEST_F(LibraryService_, FindsTheFirstCoverAndListsExtensionsWithTheLocatorAskedEachTime) {
  fs::create_directories(lib.covers);
  text_file("x", "");
  std::ofstream(lib.covers / "abc.png") << "p";
  std::ofstream(lib.covers / "abc.jpg") << "j";
  fs::create_directories(lib.covers / "def.jpg");  // a folder is no cover
  EXPECT_EQ(cover_find_existing(lib.covers, "abc"), path_text(lib.covers / "abc.jpg"));
  EXPECT_FALSE(cover_find_existing(lib.covers, "def"));

  EXPECT_EQ(library_accepted_extensions(lib).size(), 9u);
  bool installed = false;
  lib = library_with_ffmpeg(lib, root / "local" / "proxies", [&]() -> std::optional<fs::path> {
    if (installed) return fs::path("/usr/bin/ffmpeg");
    return std::nullopt;
  });
  EXPECT_EQ(library_accepted_extensions(lib).size(), 9u);
  installed = true;
  auto all = library_accepted_extensions(lib);
  ASSERT_EQ(all.size(), 26u);
  EXPECT_EQ(all[8], "aiff");
  EXPECT_EQ(all[9], "opus");
  EXPECT_EQ(all[25], "mp4");
}

TEST_F(LibraryService_, ResultFilesOfConcurrentWritersAreAlwaysWhole) {
  const fs::path folder = lib.chords;
  const fs::path target = folder / "x.json";
  std::vector<std::thread> writers;
  std::atomic<bool> failed{false};
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      const std::string body(50000 + w * 1000, static_cast<char>('a' + w));
      for (int i = 0; i < 20; ++i)
        if (!library_write_result_file(folder, target, body).ok()) failed = true;
    });
  }
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      std::string t = read_text(target);
      if (t.empty()) continue;
      const std::size_t want = 50000 + (t[0] - 'a') * 1000;
      if (t.size() != want || t.find_first_not_of(t[0]) != std::string::npos) failed = true;
    }
  });
  for (auto& t : writers) t.join();
  reader.join();
  EXPECT_FALSE(failed);
  std::size_t entries = 0;
  for (auto& e : fs::directory_iterator(folder)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "x.json");
  }
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(StereoPeaks, SameBytesAsThePeakBuilderWhateverTheBlocks) {
  // Noise with a NaN, infinities, negative zeros, values past full scale and a group of exact halves,
  // 7000.5 frames, cut into blocks of uneven sizes (some ending inside a frame).
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-1.2f, 1.2f);
  std::vector<float> s(14001);
  for (float& v : s) v = u(rng);
  s[10] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t i = 1024; i < 2048; ++i) s[i] = std::numeric_limits<float>::quiet_NaN();
  s[3001] = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 4096; i < 5120; ++i) s[i] = (i % 2) ? -0.0f : 0.5f;
  // A quiet group whose peak comes before a NaN in the same vector lane: the NaN must not replace it.
  for (std::size_t i = 6144; i < 7168; ++i) s[i] = 0.1f;
  s[6144 + 100] = 0.9f;
  s[6144 + 116] = std::numeric_limits<float>::quiet_NaN();
  for (std::size_t block :
       {std::size_t{14001}, std::size_t{2}, std::size_t{7}, std::size_t{1023}, std::size_t{4096}}) {
    dsp::PeakBuilder want(512, 2);
    StereoPeaks got;
    for (std::size_t at = 0; at < s.size(); at += block) {
      const auto part = std::span<const float>(s).subspan(at, std::min(block, s.size() - at));
      dsp::peak_builder_push(want, part);
      got.push(part);
    }
    EXPECT_EQ(got.finish(), dsp::peak_builder_finish(want)) << block;
  }
  EXPECT_TRUE(StereoPeaks().finish().empty());
}

// Blocks of noise of uneven lengths; fails at block `fail_at` when set.
class NoiseSource final : public LibrarySource {
 public:
  explicit NoiseSource(std::size_t blocks, std::optional<std::size_t> fail_at = std::nullopt)
      : blocks_(blocks), fail_at_(fail_at) {
    info_.sample_rate = 44100;
    info_.channels = 2;
  }
  const SourceInfo& info() const override { return info_; }
  AppResult<bool> read_block(std::vector<float>& out) override {
    if (fail_at_ && served_ == *fail_at_) return Err{app_error_new("audio.decodeFailed")};
    if (served_ == blocks_) return false;
    std::mt19937 rng(static_cast<unsigned>(served_));
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    const std::size_t frames = 1000 + (served_ * 397) % 3000;
    for (std::size_t i = 0; i < 2 * frames; ++i) out.push_back(u(rng));
    ++served_;
    return true;
  }

 private:
  SourceInfo info_;
  std::size_t blocks_, served_ = 0;
  std::optional<std::size_t> fail_at_;
};

TEST(DecodeWithPeaks, AnalysisBesideTheDecoderGivesTheSameResultsAndStopsWithIt) {
  // The reference: the same blocks fed on this thread.
  NoiseSource plain(600);
  dsp::PeakBuilder want_peaks(512, 2);
  dsp::FeatureAnalyzer want = dsp::feature_analyzer_new(44100, 2);
  std::vector<float> block;
  for (;;) {
    block.clear();
    if (!plain.read_block(block).value()) break;
    dsp::peak_builder_push(want_peaks, block);
    dsp::feature_analyzer_push(want, block);
  }

  NoiseSource piped(600);
  dsp::FeatureAnalyzer got = dsp::feature_analyzer_new(44100, 2);
  std::vector<std::uint64_t> progress;
  auto r = audio_decode_with_peaks(piped, &got, [&](std::uint64_t frames) -> AppResult<void> {
    progress.push_back(frames);
    return Ok{};
  });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().peaks, dsp::peak_builder_finish(want_peaks));
  EXPECT_EQ(progress.size(), 600u);
  EXPECT_EQ(r.value().frames, progress.back());
  EXPECT_EQ(got.analysis_count, want.analysis_count);
  EXPECT_EQ(got.onsets, want.onsets);
  EXPECT_EQ(got.key_sums, want.key_sums);

  // A failing block or a failing callback ends the pass with that error.
  NoiseSource broken(600, 250);
  dsp::FeatureAnalyzer a = dsp::feature_analyzer_new(44100, 2);
  auto failed = audio_decode_with_peaks(broken, &a, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, "audio.decodeFailed");
  NoiseSource long_one(600);
  dsp::FeatureAnalyzer b = dsp::feature_analyzer_new(44100, 2);
  int calls = 0;
  auto stopped = audio_decode_with_peaks(long_one, &b, [&](std::uint64_t) -> AppResult<void> {
    if (++calls == 40) return Err{app_error_new("jobs.cancelled")};
    return Ok{};
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().code, "jobs.cancelled");
  EXPECT_EQ(calls, 40);
}

TEST_F(LibraryService_, PeaksCacheServesWholeFilesAndRebuildsTruncatedOnes) {
  auto a = wav("a.wav", 2.0);  // 88200 frames -> 173 bytes
  auto built = audio_file_peaks_cached(lib, "k", a, std::nullopt);
  ASSERT_TRUE(built.ok()) << apperror_display(built.error());
  EXPECT_EQ(built.value().size(), 173u);
  EXPECT_EQ(fs::file_size(lib.peaks / "k.pk"), 173u);

  // A whole cached file is served without the audio.
  fs::remove(a);
  auto cached = audio_file_peaks_cached(lib, "k", a, 88200);
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached.value(), built.value());

  // A truncated one is not trusted: with the audio gone the file is reported missing, with it back the
  // file is rebuilt to its full length.
  fs::resize_file(lib.peaks / "k.pk", 100);
  auto gone = audio_file_peaks_cached(lib, "k", a, 88200);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "library.missing");
  EXPECT_EQ(gone.error().params.at("path"), a.string());
  wav("a.wav", 2.0);
  auto rebuilt = audio_file_peaks_cached(lib, "k", a, 88200);
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ(rebuilt.value(), built.value());
  EXPECT_EQ(fs::file_size(lib.peaks / "k.pk"), 173u);
}

TEST_F(LibraryService_, ProbesOnlyRegularFilesWithSound) {
  auto a = wav("a.wav", 1.0);
  auto p = media_probe_for_track(lib, a);
  ASSERT_TRUE(p.ok()) << apperror_display(p.error());
  EXPECT_EQ(p.value().duration_ms, 1000);
  EXPECT_EQ(p.value().sample_rate, 44100u);
  EXPECT_EQ(p.value().channels, 2);
  EXPECT_EQ(p.value().sha256, sha256_file(a, nullptr).value());
  EXPECT_EQ(fs::file_size(lib.peaks / (p.value().sha256 + ".pk")), 87u);

  // A FIFO would block the reader for ever; it is refused at once.
  const fs::path fifo = media / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = media_probe_for_track(lib, fifo);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().code, "io.error");
  EXPECT_EQ(media_probe_for_track(lib, "/dev/zero").error().code, "io.error");
}

// A track added from a file that another program is still writing: the probe describes the bytes it
// hashed or nothing, never the hash of one content beside the length and peaks of another.
TEST_F(LibraryService_, AProbeOfAFileThatChangesWhileDecodedIsRefused) {
  const fs::path a = media / "a.wav";
  const fs::path longer = wav("longer.wav", 3.0);
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grows", [&] { fs::copy_file(longer, a, fs::copy_options::overwrite_existing); }},
      {"is cut", [&] { fs::resize_file(a, fs::file_size(a) / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wav("a.wav", 1.0);
    LibraryService probing = library_with_decoder(
        lib, [&, real = lib.open_source](const fs::path& p, OpenFallback f, std::optional<std::uint64_t> n) {
          auto opened = real(p, f, n);
          c.change();  // after the hash, before the decoding
          return opened;
        });
    auto r = media_probe_for_track(probing, a);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, "io.error");
    EXPECT_EQ(r.error().params.at("detail"), "le fichier a changé pendant sa lecture");
  }
}

const std::string kRowSha(64, 'a');

TEST_F(LibraryService_, ResolvesRowsStemsAndProxies) {
  auto a = wav("a.wav");
  ASSERT_TRUE(library_insert_file(*lib.db, row_for(a, kRowSha)).ok());
  const std::int64_t id = 1;

  auto s = library_file_summary(lib, id);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().name, "a");
  EXPECT_EQ(library_file_summary(lib, 99).error().code, "store.error");

  auto mix = library_source_path(lib, id, std::nullopt);
  ASSERT_TRUE(mix.ok());
  EXPECT_EQ(mix.value().stem, "mix");
  EXPECT_EQ(mix.value().sha256, kRowSha);

  auto missing_stem = [&](const std::string& stem) {
    auto r = library_source_path(lib, id, stem);
    return !r.ok() && r.error().code == "library.stemMissing" && r.error().params.at("stem") == stem;
  };
  EXPECT_TRUE(missing_stem("mix"));  // no provider
  auto vocals = wav("vocals.wav");
  lib = library_with_stems(lib, [&](const std::string& sha) {
    std::vector<std::pair<std::string, fs::path>> out;
    if (sha == kRowSha) {
      out.emplace_back("vocals", vocals);
      out.emplace_back("../x", vocals);
    }
    return out;
  });
  EXPECT_TRUE(missing_stem("mix"));
  EXPECT_TRUE(missing_stem("Vocals"));
  EXPECT_TRUE(missing_stem("../x"));  // a name that could leave the cache folder is never used
  auto v = library_source_path(lib, id, std::string("vocals"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value().path, vocals.string());

  // The file gone, and a folder in its place: missing.
  fs::remove(a);
  fs::create_directories(a);
  auto gone = library_existing_path(lib, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().code, "library.missing");

  // The proxy is found through a path that is not in normal form.
  fs::create_directories(lib.proxies);
  std::ofstream(lib.proxies / (kRowSha + ".flac")) << "f";
  EXPECT_EQ(library_proxy_for_path(lib, (media / "." / "sub" / ".." / "a.wav").string()),
            lib.proxies / (kRowSha + ".flac"));
  EXPECT_FALSE(library_proxy_for_path(lib, (media / "b.wav").string()));
}

}  // namespace
}  // namespace zv
