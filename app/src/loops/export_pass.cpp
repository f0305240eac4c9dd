/*
 * Turns a stream of stereo blocks into finished slices while holding only a window of the source.
 * Pass::run takes the slices by ascending start, reads blocks into a Rolling buffer until the
 * current slice and one further second are present, then lets cut shape it and pass it to the
 * sink. Positions are absolute source frames throughout; Rolling turns them into sample indices,
 * two floats to a frame. The ascending order is what permits trimming, since dropped frames cannot
 * be read a second time.
 */
#include "app/src/loops/export_pass.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <span>

#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/stretch/whole_buffer.h"
#include "zorvane-dsp/src/lib/numeric.h"
#include "zorvane-dsp/src/loops/slice.h"

namespace zv {

namespace {

// At most this many frames of a one-shot fade in, however long its fade-out.
constexpr std::uint64_t kShotFadeIn = 16;

// A slice end already at the 64-bit maximum would wrap when a second is added, and run would stop
// reading too soon. Held at the maximum, it makes run read to the end of the stream.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// The raised-cosine gain of step i (from 0) of an n-step fade: small at i = 0, near 1 at i = n - 1.
double fade_gain(std::uint64_t i, std::uint64_t n) {
  // The half step makes the curve symmetric: for n = 4 the gains are about 0.04, 0.31, 0.69 and
  // 0.96, so steps i and n - 1 - i add up to 1. n must not be 0.
  return 0.5 - 0.5 * std::cos((static_cast<double>(i) + 0.5) * std::numbers::pi / static_cast<double>(n));
}

void scale_frame(std::vector<float>& s, std::uint64_t frame, double g) {
  s[2 * frame] = static_cast<float>(static_cast<double>(s[2 * frame]) * g);
  s[2 * frame + 1] = static_cast<float>(static_cast<double>(s[2 * frame + 1]) * g);
}

// Storage for the rolling buffer: from 2 MiB on, on transparent huge pages where the system offers them.
// A two-minute slice holds some 40 MB, and faulting that in 4 KiB pages costs as much as decoding it.
template <typename T>
struct LargePages {
  using value_type = T;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  LargePages() = default;
  template <typename U>
  LargePages(const LargePages<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kHuge) return static_cast<T*>(::operator new(bytes));
    // aligned_alloc wants a size that is a multiple of the alignment, so 3 MiB becomes 4 MiB.
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    void* p = std::aligned_alloc(kHuge, rounded);
    if (p == nullptr) throw std::bad_alloc();
    (void)::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: plain pages when refused
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    // The same size test as in allocate, since memory from operator new and from aligned_alloc
    // must each go back to its own release function.
    if (n * sizeof(T) < kHuge) {
      ::operator delete(p);
    } else {
      std::free(p);
    }
  }
  friend bool operator==(const LargePages&, const LargePages&) { return true; }
};

// Frames [first, end) of the source, in order.
class Rolling {
 public:
  // Holds exactly 2 * (end - first) floats; whoever changes one of the three members keeps the
  // others in step.
  std::vector<float, LargePages<float>> samples;
  std::uint64_t first = 0;  // B
  std::uint64_t end = 0;    // D

  // Drops what lies before `frame` (never past the end).
  void trim_to(std::uint64_t frame) {
    const std::uint64_t t = std::min(frame, end);
    if (t <= first) return;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(2 * (t - first)));
    first = t;
  }
  std::span<const float> from(std::uint64_t frame) const {
    // `frame` must lie in [first, end], as the unsigned difference would wrap below `first`.
    return std::span<const float>(samples).subspan(2 * (frame - first));
  }
};

class Pass {
 public:
  Pass(const LoopExportOptions& o, const ExportBlocks& blocks, const ExportSink& sink)
      : o_(o), blocks_(blocks), sink_(sink), shape_(export_shape(o, blocks.rate)) {}

  AppResult<void> run() {
    const std::uint64_t second = blocks_.rate;
    for (const std::size_t i : loop_slice_order(o_.slices)) {
      const LoopSlice& slice = o_.slices[i];
      const std::uint64_t s = export_frame(slice.start, blocks_.rate);
      const std::uint64_t e = export_frame(slice.end, blocks_.rate);
      // At 48000 Hz a slice from 10 s to 12 s reads on until frame 624000 and keeps frames from
      // 478560. The extra second supplies the tail that loop blends in. An overlapping slice may
      // find all it needs already buffered.
      while (!ended_ && buf_.end < add_sat(e, second)) {
        // Trimming before each read keeps a long gap between slices out of memory: trim_to stops
        // at the buffer's end, so a block wholly before the margin is dropped before the next one
        // arrives.
        buf_.trim_to(s > shape_.margin ? s - shape_.margin : 0);
        ZV_TRY(read_block());
      }
      ZV_TRY(cut(slice, s, e));
    }
    return Ok{};
  }

 private:
  AppResult<void> read_block() {
    block_.clear();
    ZV_TRY_ASSIGN(const bool more, blocks_.read(block_));
    if (!more) {
      // Remembered for the whole pass, so later slices are cut from what is buffered without
      // calling `read` again.
      ended_ = true;
      return Ok{};
    }
    ZV_TRY(sink_.checkpoint());
    const std::size_t frames = block_.size() / 2;  // whole frames only
    buf_.samples.insert(buf_.samples.end(), block_.begin(),
                        block_.begin() + static_cast<std::ptrdiff_t>(2 * frames));
    buf_.end += frames;
    if (sink_.held) sink_.held(buf_.end - buf_.first);
    if (blocks_.total && *blocks_.total > 0) {
      // A stated total can be lower than what is really decoded, hence the cap at 1.
      sink_.progress(std::min(static_cast<double>(buf_.end) / static_cast<double>(*blocks_.total), 1.0));
    }
    return Ok{};
  }

  AppResult<void> cut(const LoopSlice& slice, std::uint64_t s, std::uint64_t e) {
    // Not an error: the pass goes on, and each later slice is reported in the same way.
    if (s >= buf_.end) {
      sink_.outside(slice);
      return Ok{};
    }
    const std::uint64_t h = std::max(s > shape_.margin ? s - shape_.margin : 0, buf_.first);
    const std::uint64_t end = std::min(e, buf_.end);  // past the audio: cut at its end, no warning
    std::vector<float> out;
    if (o_.kind == SliceKind::Shot) {
      out = shot(s, h, end);
    } else {
      ZV_TRY_ASSIGN(out, loop(s, end));
    }
    // Comes after shaping, so the peak is measured on the faded or blended samples.
    if (o_.normalize) (void)dsp::loops_normalize_peak(out, dsp::kLoopExportPeak);
    return sink_.shaped(slice, out);
  }

  std::vector<float> shot(std::uint64_t s, std::uint64_t h, std::uint64_t end) const {
    // The offset counts from h, not from s, so the shot may begin up to the margin before its
    // wished start.
    std::uint64_t offset = dsp::loops_snap_slice_start(buf_.from(h), blocks_.rate, s - h);
    // The attack may not pass the slice's last frame.
    offset = std::min(offset, std::max(end > 0 ? end - 1 : 0, s) - h);
    const std::uint64_t start = h + offset;
    // Zero when the end is not past the start; both fades then take no step, and an empty slice
    // still goes to the sink.
    const std::uint64_t length = end > start ? end - start : 0;
    const auto from = buf_.from(start);
    std::vector<float> out(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(2 * length));
    const std::uint64_t n = std::min(length, kShotFadeIn);
    for (std::uint64_t i = 0; i < n; ++i) scale_frame(out, i, fade_gain(i, n));
    // The fade-out runs backwards from the last frame, which gets the smallest gain. In a very
    // short shot the two fades overlap and their gains multiply: 10 frames with a 480-frame fade
    // are all scaled twice.
    const std::uint64_t m = std::min(shape_.fade, length);
    for (std::uint64_t l = 0; l < m; ++l) scale_frame(out, length - 1 - l, fade_gain(l, m));
    return out;
  }

  AppResult<std::vector<float>> loop(std::uint64_t s, std::uint64_t end) const {
    const double span = static_cast<double>(end - s);
    // Output length of the loop: 192000 source frames going from 120 to 160 bpm have ratio 4/3 and
    // give 144000. The minimum of 1 leaves a frame to write even for an empty span.
    const std::uint64_t l =
        std::max<std::uint64_t>(sat_cast<std::uint64_t>(std::round(span / shape_.ratio)), 1);
    const std::uint64_t f = shape_.fade;
    const auto from = buf_.from(s);
    std::vector<float> out;
    if (shape_.stretch) {
      auto stretched = audio::stretch_whole_buffer(from, blocks_.rate, shape_.ratio, l + f);
      if (!stretched.ok()) return Err{apperror_from_audio(stretched.error())};
      out = std::move(stretched).value();
    } else {
      out.assign(2 * (l + f), 0.0f);  // what the buffer lacks is silence
      std::copy_n(from.begin(), std::min<std::size_t>(from.size(), out.size()), out.begin());
    }
    // The audio after the loop's end flows into its start, so that the repeat has no seam.
    const std::uint64_t k = std::min(f, l);
    // The first frame is nearly all tail, which continues frame l - 1 when the loop repeats; by
    // step k - 1 it is nearly all the loop's own start. Limiting k to l keeps the blend inside the
    // loop.
    for (std::uint64_t j = 0; j < k; ++j) {
      const double g = fade_gain(j, k);
      for (std::uint64_t c = 0; c < 2; ++c) {
        const double tail = out[2 * (l + j) + c];
        const double head = out[2 * j + c];
        out[2 * j + c] = static_cast<float>(tail * (1.0 - g) + head * g);
      }
    }
    // The tail may go only now, after the blend has read it.
    out.resize(2 * l);
    return out;
  }

  const LoopExportOptions& o_;
  const ExportBlocks& blocks_;
  const ExportSink& sink_;
  const ExportShape shape_;
  Rolling buf_;
  std::vector<float> block_;  // one decoded block, reused
  bool ended_ = false;
};

}  // namespace

std::uint64_t export_frame(double seconds, std::uint32_t rate) {
  return sat_cast<std::uint64_t>(std::round(seconds * static_cast<double>(rate)));
}

ExportShape export_shape(const LoopExportOptions& options, std::uint32_t rate) {
  ExportShape s;
  const double r = static_cast<double>(rate);
  s.margin = sat_cast<std::uint64_t>(std::round(0.03 * r));
  s.fade = sat_cast<std::uint64_t>(std::round(static_cast<double>(options.fade_ms) * r / 1000.0));
  // Both tempos are needed, and a difference of a millionth or less counts as none, which spares
  // the loop the stretcher. 120 to 90 bpm gives 0.75, a longer loop. One-shots never read these
  // two values.
  if (options.source_bpm && options.target_bpm &&
      std::fabs(*options.target_bpm - *options.source_bpm) > 0.000001) {
    s.ratio = *options.target_bpm / *options.source_bpm;
    s.stretch = true;
  }
  return s;
}

AppResult<void> loops_export_pass(const LoopExportOptions& options, const ExportBlocks& blocks,
                                  const ExportSink& sink) {
  // A new Pass starts counting at frame 0, so `blocks` must deliver the source from its beginning.
  // It keeps references to all three arguments, which is fine as it ends with this call.
  return Pass(options, blocks, sink).run();
}

}  // namespace zv
