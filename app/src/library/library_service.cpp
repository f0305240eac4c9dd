// The library service's shared operations: content hash, picture type, cover files, the peaks cache,
// the media probe, row lookups, stems, proxies and the atomic writes every library file goes through.
#include "app/src/library/library_service.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "app/src/core/file_write.h"
#include "app/src/core/hex.h"
#include "app/src/core/path_text.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/store/library_files.h"
#include "zorvane-dsp/src/lib/numeric.h"
#include "zorvane-dsp/src/lib/peak_builder.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHashBlock = 262144;
constexpr const char* kPictureExts[] = {"jpg", "png", "webp", "gif"};

AppError io_detail(std::string_view detail) {
  return apperror_add_param_str(app_error_new("io.error"), "detail", detail);
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The library's temporary files keep the ending they always had, so that what a killed writer leaves
// behind is recognisable.
constexpr std::string_view kTemporarySuffix = ".part";

}  // namespace

LibraryService library_new(StoreHandle db, const fs::path& data_root, const fs::path& cache_dir,
                           ChangeNotifier notifier) {
  LibraryService lib;
  lib.db = std::move(db);
  lib.covers = data_root / "covers";
  lib.peaks = cache_dir / "peaks";
  lib.proxies = data_root / "proxies";
  lib.chords = data_root / "chords";
  lib.notes = data_root / "notes";
  lib.music = data_root / "music";
  lib.notifier = std::move(notifier);
  return lib;
}

LibraryService library_with_ffmpeg(LibraryService lib, fs::path proxies, FfmpegLocator locator,
                                   FfmpegTranscoder transcode) {
  lib.proxies = std::move(proxies);
  lib.ffmpeg = std::move(locator);
  lib.transcode = std::move(transcode);
  return lib;
}

LibraryService library_with_stems(LibraryService lib, StemsProvider provider) {
  lib.stems = std::move(provider);
  return lib;
}

LibraryService library_with_decoder(LibraryService lib, SourceOpener opener) {
  lib.open_source = std::move(opener);
  return lib;
}

std::vector<std::string> library_accepted_extensions(const LibraryService& lib) {
  std::vector<std::string> out = {"mp3", "wav", "flac", "aac", "ogg", "oga", "m4a", "aif", "aiff"};
  if (lib.ffmpeg && *lib.ffmpeg && (*lib.ffmpeg)()) {
    for (const char* e : {"opus", "wma", "webm", "mka", "ape", "wv", "ac3", "mp2", "amr", "caf", "m4b", "tta",
                          "mpc", "aifc", "w64", "au", "mp4"})
      out.emplace_back(e);
  }
  return out;
}

AppResult<std::string> sha256_file(const fs::path& path, const std::function<AppResult<void>()>& checkpoint) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return Err{io_detail("SHA-256 indisponible")};
  std::vector<std::uint8_t> buf(kHashBlock, 0);
  for (;;) {
    if (checkpoint) ZV_TRY(checkpoint());
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{apperror_from_errno(errno)};
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  std::uint8_t digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hex_lower_encode(std::span<const std::uint8_t>(digest, len));
}

std::optional<std::string> image_extension_of(std::span<const std::uint8_t> b) {
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpg";
  if (b.size() >= 4) {
    if (std::memcmp(b.data(), "GIF8", 4) == 0) return "gif";
    if (b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return "png";
  }
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEB", 3) == 0) {
    if (b[11] == 'P') return "webp";
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> cover_find_existing(const fs::path& folder, const std::string& stem) {
  for (const char* ext : kPictureExts) {
    fs::path p = folder / (stem + "." + ext);
    if (is_regular(p)) return path_text(p);
  }
  return std::nullopt;
}

AppResult<void> cover_delete_all(const fs::path& folder, const std::string& stem) {
  std::optional<AppError> first;
  for (const char* ext : kPictureExts) {
    std::error_code ec;
    fs::remove(folder / (stem + "." + ext), ec);
    if (ec && ec != std::errc::no_such_file_or_directory && !first) first = apperror_from_io(ec);
  }
  if (first) return Err{*first};
  return Ok{};
}

AppResult<std::unique_ptr<LibrarySource>> library_open(const LibraryService& lib, const fs::path& path,
                                                       OpenFallback fallback) {
  if (!lib.open_source)
    return Err{apperror_add_param_str(app_error_new("app.notBuilt"), "detail", "aucun décodeur audio")};
  return lib.open_source(path, fallback);
}

namespace {

// The largest |s[i]| and m, NaN samples ignored; m is not NaN.
float max_abs_ignoring_nan(const float* s, std::size_t n, float m) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // maxps answers its second operand when the first is NaN: max(|s|, m) never takes a NaN.
  const __m128 magnitude_bits = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 m0 = _mm_set1_ps(m), m1 = m0;
  for (; i + 8 <= n; i += 8) {
    m0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(s + i), magnitude_bits), m0);
    m1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(s + i + 4), magnitude_bits), m1);
  }
  alignas(16) float lanes[8];
  _mm_store_ps(lanes, m0);
  _mm_store_ps(lanes + 4, m1);
  for (float v : lanes) m = v > m ? v : m;
#endif
  for (; i < n; ++i) {
    const float v = std::fabs(s[i]);
    m = v > m ? v : m;
  }
  return m;
}

}  // namespace

StereoPeaks::StereoPeaks() : bytes_(1, 2) {}

void StereoPeaks::push(std::span<const float> block) {
  const float* s = block.data();
  std::size_t frames = block.size() / 2;
  while (frames > 0) {
    const std::size_t take = std::min<std::size_t>(frames, kFramesPerPeak - count_);
    max_ = max_abs_ignoring_nan(s, 2 * take, max_);
    s += 2 * take;
    frames -= take;
    count_ += take;
    if (count_ == kFramesPerPeak) close_group();
  }
}

std::vector<std::uint8_t> StereoPeaks::finish() {
  if (count_ > 0) close_group();
  return dsp::peak_builder_finish(bytes_);
}

void StereoPeaks::close_group() {
  const float frame[2] = {max_, 0.0f};
  dsp::peak_builder_push(bytes_, frame);
  max_ = 0.0f;
  count_ = 0;
}

namespace {

// Decoded blocks handed in order from the decoding thread to the one that takes their peaks and
// analysis. At most kDepth + 2 buffers exist; they go back to the decoder to be filled again. A side
// that waits is woken once kWakeAt blocks (or buffers) are ready for it, not for every one.
class BlockPipe {
 public:
  static constexpr std::size_t kDepth = 8;
  static constexpr std::size_t kWakeAt = 4;

  // A buffer for the decoder to fill: a returned one, or a new one while fewer than kDepth + 2 exist
  // (one being filled, one being analysed), else waits for returned ones. Empty after close.
  std::vector<float> take_free() {
    std::unique_lock lock(mutex_);
    if (free_.empty() && made_ < kDepth + 2) {
      ++made_;
      return {};
    }
    if (free_.empty()) {
      producer_waits_ = true;
      changed_.wait(lock, [&] { return free_.size() >= kWakeAt || closed_; });
      producer_waits_ = false;
    }
    if (free_.empty()) return {};
    std::vector<float> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }

  void put(std::vector<float> block) {
    std::lock_guard lock(mutex_);
    full_.push_back(std::move(block));
    if (consumer_waits_ && full_.size() >= kWakeAt) changed_.notify_all();
  }

  // The next block, or nothing once the pipe is closed and drained (or closed early). A consumer that
  // ran dry sleeps until kWakeAt blocks wait, not one wake-up per block.
  std::optional<std::vector<float>> next() {
    std::unique_lock lock(mutex_);
    if (full_.empty()) {
      consumer_waits_ = true;
      changed_.wait(lock, [&] { return full_.size() >= kWakeAt || closed_; });
      consumer_waits_ = false;
    }
    if (full_.empty() || abandoned_) return std::nullopt;
    std::vector<float> b = std::move(full_.front());
    full_.pop_front();
    return b;
  }

  void give_back(std::vector<float> block) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(block));
    if (producer_waits_ && free_.size() >= kWakeAt) changed_.notify_all();
  }

  // The end of the stream: the consumer finishes the blocks already put. With `abandon`, it drops them.
  void close(bool abandon) {
    std::lock_guard lock(mutex_);
    closed_ = true;
    abandoned_ = abandoned_ || abandon;
    changed_.notify_all();
  }

  // The consumer failed with an exception: the producer stops and rethrows it on its own thread.
  void fail(std::exception_ptr e) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(e);
    closed_ = abandoned_ = true;
    changed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> full_;
  std::vector<std::vector<float>> free_;
  std::size_t made_ = 0;
  bool closed_ = false, abandoned_ = false;
  bool producer_waits_ = false, consumer_waits_ = false;
  std::exception_ptr failure_;
};

}  // namespace

AppResult<DecodedPeaks> audio_decode_with_peaks(
    LibrarySource& source, dsp::FeatureAnalyzer* analyzer,
    const std::function<AppResult<void>(std::uint64_t)>& on_block) {
  StereoPeaks peaks;
  std::uint64_t frames = 0;
  // With an analyzer, its work and the peaks run on a second thread beside the decoding: blocks reach
  // both in the same order as without it, so the results are the same. Progress and checkpoints stay on
  // the calling thread after every decoded block; an error or a stop ends the pass at once. A process
  // held to one processor gains no time from the thread, only the cost of handing blocks over: the work
  // then stays inline.
  BlockPipe pipe;
  std::thread worker;
  if (analyzer && available_processors().value_or(2) > 1) {
    try {
      worker = std::thread([&pipe, &peaks, analyzer] {
        try {
          while (auto block = pipe.next()) {
            peaks.push(*block);
            dsp::feature_analyzer_push(*analyzer, *block);
            pipe.give_back(std::move(*block));
          }
        } catch (...) {
          pipe.fail(std::current_exception());
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the same work inline.
    }
  }
  const bool piped = worker.joinable();
  auto finish = [&](bool abandon) {
    if (!worker.joinable()) return;
    pipe.close(abandon);
    worker.join();
  };
  // Whatever way the pass ends, an exception from the decoder or a callback included, the worker stops.
  struct Stop {
    decltype(finish)& f;
    ~Stop() { f(true); }
  } stop{finish};

  std::vector<float> block;
  for (;;) {
    if (piped) block = pipe.take_free();
    block.clear();
    auto more = source.read_block(block);
    if (!more.ok()) {
      finish(true);
      return Err{more.error()};
    }
    if (!more.value()) break;
    frames += block.size() / 2;
    if (piped) {
      pipe.put(std::move(block));
      if (auto e = pipe.failure()) {
        finish(true);
        std::rethrow_exception(e);
      }
    } else {
      peaks.push(block);
      if (analyzer) dsp::feature_analyzer_push(*analyzer, block);
    }
    if (on_block) {
      auto r = on_block(frames);
      if (!r.ok()) {
        finish(true);
        return Err{r.error()};
      }
    }
  }
  finish(false);
  if (auto e = pipe.failure()) std::rethrow_exception(e);
  return DecodedPeaks{peaks.finish(), frames};
}

std::uint64_t peak_count_for_frames(std::uint64_t frames) {
  return (frames + 511) / 512;
}

fs::path library_peaks_cache_path(const LibraryService& lib, const std::string& key) {
  return lib.peaks / (key + ".pk");
}

AppResult<void> library_write_file_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return file_write_atomic(target, bytes, kTemporarySuffix);
}

AppResult<void> library_write_result_file(const fs::path& folder, const fs::path& target,
                                          std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Err{apperror_from_io(ec)};
  return library_write_file_atomic(
      target,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

AppResult<void> library_write_peaks(const LibraryService& lib, const std::string& key,
                                    std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  fs::create_directories(lib.peaks, ec);
  if (ec) return Err{apperror_from_io(ec)};
  return library_write_file_atomic(library_peaks_cache_path(lib, key), bytes);
}

namespace {

// A regular file read whole, at most `limit` bytes; nothing when it is missing, not regular or larger.
std::optional<std::vector<std::uint8_t>> read_small_regular(const fs::path& p, std::uint64_t limit) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::vector<std::uint8_t>> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    bool failed = false;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), buf, buf + n);
      if (bytes.size() > limit) {
        failed = true;
        break;
      }
    }
    if (!failed) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

bool peaks_fit(std::size_t have, std::optional<std::uint64_t> frames) {
  if (!frames) return true;
  const std::uint64_t want = peak_count_for_frames(*frames);
  return have + 1 >= want && have <= want + 1;
}

}  // namespace

AppResult<std::vector<std::uint8_t>> audio_file_peaks_cached(const LibraryService& lib,
                                                             const std::string& key, const fs::path& audio,
                                                             std::optional<std::uint64_t> expected_frames) {
  // A peak file is one byte per 512 frames: even a day of audio at 384 kHz stays far below this.
  constexpr std::uint64_t kMaxPeakFile = 1ull << 30;
  if (auto cached = read_small_regular(library_peaks_cache_path(lib, key), kMaxPeakFile);
      cached && peaks_fit(cached->size(), expected_frames))
    return std::move(*cached);
  if (!is_regular(audio))
    return Err{apperror_add_param_path(app_error_new("library.missing"), "path", audio)};
  ZV_TRY_ASSIGN(auto source, library_open(lib, audio));
  ZV_TRY_ASSIGN(DecodedPeaks decoded, audio_decode_with_peaks(*source, nullptr, nullptr));
  ZV_TRY(library_write_peaks(lib, key, decoded.peaks));
  return std::move(decoded.peaks);
}

std::int64_t library_duration_ms(std::uint64_t frames, std::uint32_t rate) {
  const double ms = static_cast<double>(frames) / static_cast<double>(rate) * 1000.0;
  return sat_cast<std::int64_t>(round_half_away(ms));
}

AppResult<TrackProbe> media_probe_for_track(const LibraryService& lib, const fs::path& path) {
  // A FIFO or a device would block or never end: only regular files are probed.
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return Err{apperror_from_io(ec)};
  if (!fs::is_regular_file(st)) return Err{io_detail("pas un fichier ordinaire")};
  ZV_TRY_ASSIGN(std::string sha, sha256_file(path, nullptr));
  ZV_TRY_ASSIGN(auto source, library_open(lib, path, OpenFallback::Skip));
  const SourceInfo info = source->info();
  ZV_TRY_ASSIGN(DecodedPeaks decoded, audio_decode_with_peaks(*source, nullptr, nullptr));
  if (decoded.frames == 0)
    return Err{apperror_add_param_str(app_error_new("audio.unsupported"), "detail", "aucun son")};
  ZV_TRY(library_write_peaks(lib, sha, decoded.peaks));
  TrackProbe p;
  p.path = path_text(path);
  p.sha256 = std::move(sha);
  p.duration_ms = library_duration_ms(decoded.frames, info.sample_rate);
  p.sample_rate = info.sample_rate;
  p.channels = info.channels;
  return p;
}

AppResult<FileSummary> library_file_summary(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(FileSource row, library_file_source(*lib.db, id));
  FileSummary s;
  if (row.title) {
    s.name = *row.title;
  } else {
    s.name = path_text(fs::path(row.path).stem());
  }
  s.path = std::move(row.path);
  s.sha256 = std::move(row.sha256);
  s.duration_ms = row.duration_ms;
  s.sample_rate = row.sample_rate;
  s.channels = row.channels;
  return s;
}

AppResult<ExistingPath> library_existing_path(const LibraryService& lib, std::int64_t id) {
  ZV_TRY_ASSIGN(FilePathDuration row, library_file_path_duration(*lib.db, id));
  if (!is_regular(row.path))
    return Err{apperror_add_param_str(app_error_new("library.missing"), "path", row.path)};
  return ExistingPath{row.path, static_cast<double>(row.duration_ms) / 1000.0};
}

bool library_stem_name_ok(std::string_view stem) {
  for (char c : stem) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

AppResult<SourcePath> library_source_path(const LibraryService& lib, std::int64_t id,
                                          const std::optional<std::string>& stem) {
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  if (!stem) {
    ZV_TRY_ASSIGN(ExistingPath p, library_existing_path(lib, id));
    return SourcePath{std::move(p.path), std::move(sha), "mix"};
  }
  // The stem name goes into cache file names: refuse anything that could leave its folder.
  auto missing = [&] {
    return Err{apperror_add_param_str(app_error_new("library.stemMissing"), "stem", *stem)};
  };
  if (!library_stem_name_ok(*stem) || !lib.stems || !*lib.stems) return missing();
  for (auto& [name, path] : (*lib.stems)(sha)) {
    if (name == *stem) return SourcePath{path_text(path), std::move(sha), name};
  }
  return missing();
}

AppResult<std::vector<std::pair<std::string, fs::path>>> library_file_stems(const LibraryService& lib,
                                                                            std::int64_t id) {
  ZV_TRY_ASSIGN(std::string sha, library_sha256_by_id(*lib.db, id));
  if (!lib.stems || !*lib.stems) return std::vector<std::pair<std::string, fs::path>>{};
  return (*lib.stems)(sha);
}

std::optional<fs::path> library_proxy_for_path(const LibraryService& lib, const std::string& path) {
  std::error_code ec;
  fs::path normal = fs::absolute(fs::path(path), ec);
  if (ec) normal = fs::path(path);
  normal = normal.lexically_normal();
  auto sha = library_sha256_by_path(*lib.db, normal.string());
  if (!sha.ok()) return std::nullopt;
  fs::path proxy = lib.proxies / (sha.value() + ".flac");
  if (!is_regular(proxy)) return std::nullopt;
  return proxy;
}

fs::path library_cache_json_path(const fs::path& folder, const std::string& sha256) {
  return folder / (sha256 + ".json");
}

}  // namespace zv
