#include "zorvane-audio/src/record/recorder.h"

#include <algorithm>
#include <cmath>

#include "zorvane-base/src/log/logger.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv::audio {

constexpr Logger kLog("recorder");

namespace {

constexpr float kCentre = 0.70710677f;

// A failure while recording ends the take: every writer is closed with a header for what it holds, and
// the error waits for the stop request.
void end_on_failure(RecorderState& s, AudioError e) {
  s.kept = AudioResult<std::vector<TakeInfo>>(zv::Err<AudioError>{std::move(e)});
  s.takes.reset();
  s.follow = nullptr;
}

// Keeps `gaps` in stream order: the device's own skips are found with the timestamps, before the dropped
// buffers of the same turn, which may lie earlier.
void insert_in_order(std::deque<CaptureGap>& gaps, const CaptureGap& g) {
  auto at = std::find_if(gaps.begin(), gaps.end(), [&](const CaptureGap& x) { return x.frame > g.frame; });
  gaps.insert(at, g);
}

// Beyond this many frames between two output readings, the device left out time (an xrun); below it the
// difference is the jitter of the instants a device reports.
uint64_t output_skip_floor(uint32_t rate) {
  return rate / 100;
}

void feed_takes(RecorderState& s, std::span<const float> whole) {
  auto r = recorder_write_frames(s, whole);
  if (!r.ok()) end_on_failure(s, std::move(r).error());
}

AudioResult<std::vector<TakeInfo>> complete_all(RecorderState& s, std::vector<TakeFile> writers) {
  std::vector<TakeInfo> infos;
  infos.reserve(writers.size());
  for (auto& w : writers) {
    auto done = wav_finish_float(w);
    // The writers after a failure are dropped, which still gives their files a true header.
    if (!done.ok()) return zv::Err{std::move(done).error()};
    infos.push_back(TakeInfo{std::move(done).value(), s.start, w.rate(), w.channels()});
  }
  return infos;
}

}  // namespace

InputHistory::InputHistory(uint32_t rate, uint16_t channels)
    : data_(static_cast<std::size_t>(rate) * std::max<uint16_t>(channels, 1)) {}

void InputHistory::append(std::span<const float> frames) {
  const std::size_t cap = data_.size();
  if (cap == 0) return;
  if (frames.size() >= cap) frames = frames.subspan(frames.size() - cap);
  for (float v : frames) {
    const std::size_t at = (head_ + size_) % cap;
    data_[at] = v;
    if (size_ < cap)
      ++size_;
    else
      head_ = (head_ + 1) % cap;
  }
}

void InputHistory::append_zeros(std::size_t samples) {
  const std::size_t cap = data_.size();
  if (cap == 0) return;
  samples = std::min(samples, cap);
  for (std::size_t i = 0; i < samples; ++i) {
    data_[(head_ + size_) % cap] = 0.0f;
    if (size_ < cap)
      ++size_;
    else
      head_ = (head_ + 1) % cap;
  }
}

std::vector<float> InputHistory::copy() const {
  std::vector<float> out(size_);
  for (std::size_t i = 0; i < size_; ++i) out[i] = data_[(head_ + i) % data_.size()];
  return out;
}

InputTimestamp CaptureTimeline::add(const InputTimestamp& stamp, std::deque<CaptureGap>& gaps) {
  uint64_t shift = shifts_.empty() ? 0 : shifts_.back().second;
  if (last_ && stamp.frame > last_->frame && rate_ > 0) {
    const uint64_t step = stamp.frame - last_->frame;
    buffer_frames_ = buffer_frames_ == 0 ? step : std::min(buffer_frames_, step);
    const double expected = static_cast<double>(last_->instant_ns) + static_cast<double>(step) * 1e9 / rate_;
    const double late = static_cast<double>(stamp.instant_ns) - expected;
    // Two buffers and 2 ms of slack: the capture instants a device reports jitter a little.
    const double floor_ns = std::max(2e6, 2.0 * static_cast<double>(buffer_frames_) * 1e9 / rate_);
    if (late > floor_ns) {
      const auto missing = static_cast<uint64_t>(std::llround(late * rate_ / 1e9));
      insert_in_order(gaps, CaptureGap{stamp.frame + shift, missing});
      shift += missing;
      shifts_.emplace_back(stamp.frame, shift);
      if (shifts_.size() > 64) shifts_.pop_front();
    }
  }
  if (!last_ || stamp.frame >= last_->frame) last_ = stamp;
  return InputTimestamp{stamp.frame + shift, stamp.instant_ns};
}

void CaptureTimeline::add_dropped(const CaptureGap& dropped, std::deque<CaptureGap>& gaps) const {
  uint64_t shift = 0;
  for (const auto& [from, by] : shifts_)
    if (from <= dropped.frame) shift = by;
  insert_in_order(gaps, CaptureGap{dropped.frame + shift, dropped.frames});
}

RecorderState::RecorderState(uint32_t rate, uint16_t ch)
    : history(rate, std::max<uint16_t>(ch, 1)),
      peaks(std::max<uint16_t>(ch, 1), 0.0f),
      sample_rate(rate),
      channels(std::max<uint16_t>(ch, 1)) {}

RecorderState recorder_new(uint32_t sample_rate, uint16_t channels) {
  return RecorderState(sample_rate, channels);
}

void recorder_drain_input(RecorderState& s, std::span<const float> block) {
  const std::size_t ch = s.channels;
  const std::size_t f = block.size() / ch;
  const auto whole = block.first(f * ch);

  const std::size_t np = std::min(ch, s.peaks.size());
  for (std::size_t i = 0; i < f; ++i)
    for (std::size_t c = 0; c < np; ++c) s.peaks[c] = zv::fmax_nan(s.peaks[c], std::fabs(whole[i * ch + c]));

  if (s.monitor && !s.routes.empty()) {
    s.scratch.clear();
    for (std::size_t i = 0; i < f; ++i) {
      float l = 0.0f, r = 0.0f;
      for (const auto& route : s.routes) {
        const float x = route.channel < ch ? whole[i * ch + route.channel] : 0.0f;
        if (route.placement == 0) {
          l += x;
        } else if (route.placement == 1) {
          r += x;
        } else {
          l += x * kCentre;
          r += x * kCentre;
        }
      }
      s.scratch.push_back(l);
      s.scratch.push_back(r);
    }
    // Whole pairs only, so the device side never reads a left value as a right one.
    const std::size_t room = s.monitor->free_space() & ~std::size_t{1};
    s.monitor->push_some(s.scratch.data(), std::min(room, s.scratch.size()));
  }

  feed_takes(s, whole);
  s.total += f;
  s.history.append(whole);
}

void recorder_insert_silence(RecorderState& s, uint64_t frames) {
  constexpr std::size_t kChunkFrames = 4096;
  std::vector<float> zeros(std::min<uint64_t>(frames, kChunkFrames) * s.channels, 0.0f);
  uint64_t left = frames;
  while (left > 0 && s.takes) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, kChunkFrames));
    feed_takes(s, std::span<const float>(zeros).first(n * s.channels));
    left -= n;
  }
  s.total += frames;
  s.history.append_zeros(static_cast<std::size_t>(std::min<uint64_t>(frames, s.sample_rate)) * s.channels);
}

std::size_t recorder_drain_with_gaps(RecorderState& s, std::span<const float> block,
                                     std::deque<CaptureGap>& gaps, uint64_t& silence_budget) {
  const std::size_t ch = s.channels;
  std::size_t used = 0;
  for (;;) {
    while (!gaps.empty() && gaps.front().frame + gaps.front().frames <= s.total) gaps.pop_front();
    // A gap that begins here comes before any later input, also after the end of this block.
    if (!gaps.empty() && gaps.front().frame <= s.total) {
      if (silence_budget == 0) return used;
      const CaptureGap& g = gaps.front();
      const uint64_t end = g.frame + g.frames;
      if (end != s.gap_reported) {
        kLog.warn("%llu frames lost to an input overrun", static_cast<unsigned long long>(end - s.total));
        s.gap_reported = end;
      }
      const uint64_t n = std::min(end - s.total, silence_budget);
      recorder_insert_silence(s, n);
      silence_budget -= n;
      continue;
    }
    if (used == block.size()) return used;
    std::size_t take = block.size() - used;
    if (!gaps.empty()) take = std::min<std::size_t>(take, (gaps.front().frame - s.total) * ch);
    recorder_drain_input(s, block.subspan(used, take));
    used += take;
  }
}

bool recorder_gap_due(RecorderState& s, std::deque<CaptureGap>& gaps) {
  while (!gaps.empty() && gaps.front().frame + gaps.front().frames <= s.total) gaps.pop_front();
  return !gaps.empty() && gaps.front().frame <= s.total;
}

AudioResult<void> recorder_write_frames(RecorderState& s, std::span<const float> block) {
  if (!s.takes) return zv::Ok{};
  const std::size_t ch = s.channels;
  const uint64_t f = block.size() / ch;
  uint64_t at = 0;
  while (at < f) {
    // A cut reached (or one placed where the takes had already been given the input) is left out here.
    while (!s.cuts.empty() && s.cuts.front().frame <= s.fed) {
      s.skip += s.cuts.front().frames;
      s.cuts.pop_front();
    }
    const uint64_t skipped = std::min<uint64_t>(s.skip, f - at);
    s.skip -= skipped;
    at += skipped;
    s.fed += skipped;
    if (at == f) break;  // the block ended inside what is left out
    // A cut the skip just passed over begins where the next frame is.
    if (!s.cuts.empty() && s.cuts.front().frame <= s.fed) continue;
    uint64_t n = f - at;
    if (!s.cuts.empty()) n = std::min<uint64_t>(n, s.cuts.front().frame - s.fed);
    const auto frames = block.subspan(at * ch, n * ch);
    for (auto& w : *s.takes) ZV_TRY(w.append(frames, s.channels));
    s.written += n;
    at += n;
    s.fed += n;
  }
  return zv::Ok{};
}

AudioResult<void> recorder_begin_take(RecorderState& s, const TakeAlignment& alignment,
                                      const std::vector<TakeSpec>& specs, double timeline_end) {
  if (s.takes) return audio_err("record.busy");
  if (specs.empty()) return audio_err("record.invalid");
  for (const auto& spec : specs) {
    if (spec.channels.empty() || spec.channels.size() > 2) return audio_err("record.invalid");
    for (uint16_t c : spec.channels)
      if (c >= s.channels) return audio_err("record.invalid");
  }

  double t0 = 0.0;
  std::vector<float> preroll;
  if (const auto* fixed = std::get_if<FixedAlignment>(&alignment)) {
    t0 = fixed->start;
  } else {
    const auto& clock = std::get<ClockAlignment>(alignment);
    if (!s.latest) return audio_err("audio.inputFailed", "entrée muette");
    preroll = s.history.copy();
    const uint64_t p = preroll.size() / s.channels;
    const double r = static_cast<double>(s.sample_rate);
    double c = (static_cast<double>(s.total - p) - static_cast<double>(s.latest->frame)) * 1e9 / r +
               static_cast<double>(s.latest->instant_ns);
    if (c < 0.0) c = 0.0;
    const uint64_t c_ns = zv::sat_cast<uint64_t>(c);
    t0 = static_cast<double>(clock.frames) / static_cast<double>(clock.output_rate) +
         (static_cast<double>(c_ns) - static_cast<double>(clock.instant_ns)) / 1e9 - clock.offset;
  }
  // Leading silence is bounded: a wild clock reading must not fill the disk with zeros.
  const double end = std::isfinite(timeline_end) ? std::max(timeline_end, 0.0) : 0.0;
  if (t0 > end + kMaxLeadBeyondEnd) return audio_err("record.invalid");
  const int64_t n = zv::sat_cast<int64_t>(zv::round_half_away(t0 * static_cast<double>(s.sample_rate)));

  std::vector<TakeFile> writers;
  writers.reserve(specs.size());
  for (const auto& spec : specs) {
    // Writers made so far are dropped on failure; holding nothing recorded, their files are deleted.
    ZV_TRY_ASSIGN(TakeFile w, TakeFile::create(spec.path, s.sample_rate, spec.channels));
    if (n > 0) ZV_TRY(w.add_leading_silence(static_cast<uint64_t>(n)));
    writers.push_back(std::move(w));
  }

  s.kept.reset();
  s.takes = std::move(writers);
  s.skip = n < 0 ? (n == INT64_MIN ? uint64_t{1} << 63 : static_cast<uint64_t>(-n)) : 0;
  s.start = t0;
  s.written = 0;
  s.follow = nullptr;
  s.followed.reset();
  s.owed = 0.0;
  s.offset_ns = 0;
  s.standing = false;
  s.cuts.clear();
  s.fed = s.total - std::min<uint64_t>(s.total, preroll.size() / s.channels);
  if (const auto* clock = std::get_if<ClockAlignment>(&alignment); clock && clock->follow) {
    s.offset_ns = zv::sat_cast<int64_t>(zv::round_half_away(clock->offset * 1e9));
    s.follow = clock->follow;
    s.followed =
        OutputClockSample{clock->instant_ns, clock->frames, clock->device_frames, clock->output_rate};
  }

  if (!preroll.empty()) {
    auto r = recorder_write_frames(s, preroll);
    if (!r.ok()) {
      s.takes.reset();
      return zv::Err{std::move(r).error()};
    }
  }
  return zv::Ok{};
}

namespace {

// Leaves out `frames` output frames' worth of input from where it was captured while the output played
// `after` frames past the reading `from`.
void cut_input(RecorderState& s, const OutputClockSample& from, double after, double frames, uint32_t rate) {
  s.owed += frames * s.sample_rate / rate;
  // Instants are whole nanoseconds: a frame short by their rounding is a whole frame.
  const double whole = std::floor(s.owed + 1e-3);
  s.owed -= whole;
  if (whole <= 0.0 || !s.latest) return;
  const double heard_ns = static_cast<double>(from.instant_ns) + after * 1e9 / rate;
  const double captured_ns = heard_ns + static_cast<double>(s.offset_ns);
  const double at = static_cast<double>(s.latest->frame) +
                    (captured_ns - static_cast<double>(s.latest->instant_ns)) * s.sample_rate / 1e9;
  uint64_t frame = zv::sat_cast<uint64_t>(std::round(at));
  // In order and apart: a cut that would begin inside the one before follows it.
  if (!s.cuts.empty()) frame = std::max(frame, s.cuts.back().frame + s.cuts.back().frames);
  s.cuts.push_back(CaptureGap{frame, static_cast<uint64_t>(whole)});
}

}  // namespace

void recorder_follow_clock(RecorderState& s) {
  if (!s.takes || !s.follow) return;
  const std::optional<OutputClockSample> now = s.follow->read();
  std::optional<OutputClockSample>& last = s.followed;
  if (!now) {
    last.reset();  // paused: nothing is owed for the pause, the comparison starts again after it
    return;
  }
  if (last && now->instant_ns == last->instant_ns) return;  // no buffer since
  const bool comparable = last && now->rate == last->rate && now->rate > 0 &&
                          now->instant_ns > last->instant_ns && now->device_frames >= last->device_frames &&
                          now->frames >= last->frames &&
                          now->frames - last->frames <= now->device_frames - last->device_frames;
  if (comparable) {
    const uint64_t served = now->device_frames - last->device_frames;
    const uint64_t advanced = now->frames - last->frames;
    const uint64_t stood = served - advanced;  // the transport waited for its tracks
    const double elapsed = static_cast<double>(now->instant_ns - last->instant_ns) * now->rate / 1e9;
    const double left_out = elapsed - static_cast<double>(served);  // time the device never asked for
    // Where the losses lie between the two readings, in output frames after the first: a transport that
    // stood at it stands first; one that ran stands once its tracks run dry, as the mixer plays what
    // they hold before it falls silent. The time left out comes after the frames served.
    const double stood_at = s.standing ? 0.0 : static_cast<double>(advanced);
    if (stood > 0) cut_input(s, *last, stood_at, static_cast<double>(stood), now->rate);
    if (left_out > static_cast<double>(output_skip_floor(now->rate)))
      cut_input(s, *last, static_cast<double>(served), left_out, now->rate);
    s.standing = s.standing ? advanced == 0 : stood > 0;
  } else {
    s.standing = false;
  }
  last = now;
}

AudioResult<std::vector<TakeInfo>> recorder_end_take(RecorderState& s) {
  if (s.kept) {
    auto out = std::move(*s.kept);
    s.kept.reset();
    return out;
  }
  if (s.takes) {
    auto writers = std::move(*s.takes);
    s.takes.reset();
    s.follow = nullptr;
    return complete_all(s, std::move(writers));
  }
  return audio_err("record.notRecording");
}

void recorder_finish_on_loss(RecorderState& s) {
  if (!s.takes || s.kept) return;
  auto writers = std::move(*s.takes);
  s.takes.reset();
  s.follow = nullptr;
  s.kept = complete_all(s, std::move(writers));
}

AudioResult<std::filesystem::path> wav_finish_float(TakeFile& writer) {
  return writer.finish();
}

std::vector<float> recorder_take_levels(RecorderState& s) {
  std::vector<float> out = s.peaks;
  std::fill(s.peaks.begin(), s.peaks.end(), 0.0f);
  return out;
}

}  // namespace zv::audio
