// Waveform peaks: the bytes of stereo blocks, the decoding pass that takes them (beside the analysis,
// on a second thread), and the peaks cache.
#include "app/src/library/library_peaks.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/src/jobs/job_manager.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/file/user_file.h"
#include "zorvane-dsp/src/lib/cpu_features.h"
#include "zorvane-dsp/src/lib/denormals.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

// The largest |s[i]| and m, NaN samples ignored; m is not NaN.
float max_abs_plain(const float* s, std::size_t n, float m) {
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

#if defined(__x86_64__) && defined(__GNUC__)
// The same sixteen samples at a time.
__attribute__((target("avx2"))) float max_abs_avx2(const float* s, std::size_t n, float m) {
  const __m256 magnitude_bits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 m0 = _mm256_set1_ps(m), m1 = m0;
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    m0 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(s + i), magnitude_bits), m0);
    m1 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(s + i + 8), magnitude_bits), m1);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, _mm256_max_ps(m0, m1));
  for (float v : lanes) m = v > m ? v : m;
  return max_abs_plain(s + i, n - i, m);
}
#endif

float max_abs_ignoring_nan(const float* s, std::size_t n, float m) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (dsp::cpu_has_avx2()) return max_abs_avx2(s, n, m);
#endif
  return max_abs_plain(s, n, m);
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
        dsp::flush_denormals_on_this_thread();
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
  auto file = user_file_open(p);
  if (!file.ok() || file.value().size() > limit) return std::nullopt;
  auto bytes = user_file_read_all(file.value(), limit);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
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
  if (!regular_file_exists(audio))
    return Err{apperror_add_param_path(app_error_new("library.missing"), "path", audio)};
  ZV_TRY_ASSIGN(auto source, library_open(lib, audio));
  ZV_TRY_ASSIGN(DecodedPeaks decoded, audio_decode_with_peaks(*source, nullptr, nullptr));
  ZV_TRY(library_write_peaks(lib, key, decoded.peaks));
  return std::move(decoded.peaks);
}

}  // namespace zv
