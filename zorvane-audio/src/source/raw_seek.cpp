// Seeking raw MPEG audio and ADTS (raw_stream.h). A seek starts at a place noted before its target (the
// stream's first packet at least) and walks forward as a straight read places the frames, remembering the
// last places it passed; once it has passed the target it knows what must be decoded exactly to give it:
// the frames from a pre-roll before the target, or inside a stretch at another rate, from a pre-roll
// before the warm-up of the segment holding the target. It lands on the last place passed that far back.
#include <limits>

#include "zorvane-audio/src/source/decoder.h"
#include "zorvane-audio/src/source/frame_scan.h"

namespace zv::audio::detail {
namespace {

using Point = SeekIndex::Point;

// A whole frame the walk passed: its place, the encoder-delay frames the decoder still had to drop there,
// and how many decoded frames the walk had counted before it.
struct Passed {
  Point point;
  std::int64_t carry = 0;
  std::int64_t walked = 0;
  bool start = false;  // the stream's first packet, where the demuxer hands the decoder the delay again
};

// The last places passed. A landing lies a pre-roll before the target (some tens of packets), and a walk
// stops at the target: this many always reach back far enough.
class Trail {
 public:
  static constexpr std::size_t kPlaces = 4096;
  void clear() {
    places_.clear();
    head_ = 0;
  }
  void push(const Passed& p) {
    if (places_.size() < kPlaces) {
      places_.push_back(p);
    } else {
      places_[head_] = p;
      head_ = (head_ + 1) % kPlaces;
    }
  }
  // From the newest place to the oldest.
  template <typename F>
  std::optional<Passed> find_latest(F&& ok) const {
    const std::size_t n = places_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const Passed& p = places_[(head_ + n - 1 - i) % n];
      if (ok(p)) return p;
    }
    return std::nullopt;
  }

 private:
  std::vector<Passed> places_;
  std::size_t head_ = 0;  // the oldest place once the trail is full
};

// What a seek must decode exactly to give its target: the frames from the walk's count `walked` on; in a
// stretch at another rate (`stretch`: its first frame and rate), the segment a landing inside it restarts.
struct Need {
  std::int64_t walked = 0;
  StreamClock stretch;
  std::uint64_t segment = 0;
};

// Puts the reader on a point. FFmpeg's generic index, given that very entry, lands on its packet and sets
// the stream's clock from it as sequential reading had it. Answers true with the point's packet in `pkt`;
// false, nothing held, when the file no longer holds that packet there.
bool jump_to(AudioSource::Decoder& d, std::int64_t pos, std::int64_t ts) {
  AVFormatContext* fmt = d.in->fmt;
  if (av_add_index_entry(d.stream(), pos, ts, 0, 0, AVINDEX_KEYFRAME) < 0) return false;
  if (avformat_seek_file(fmt, d.in->stream, std::numeric_limits<std::int64_t>::min(), ts, ts, 0) < 0)
    return false;
  if (read_own_packet(d) < 0) return false;
  AVPacket* pkt = d.pkt.get();
  if (pkt->pos == pos && pkt->dts == ts) return true;
  av_packet_unref(pkt);
  return false;
}

// Puts the reader on a point with its packet held; answers the point reached: the one asked for, else the
// stream's start, which opening the file again always reaches. Nothing: the stream holds no packet.
AudioResult<std::optional<Point>> go_to(AudioSource::Decoder& d, const SourceDescription& desc,
                                        const Point& p) {
  AVPacket* pkt = d.pkt.get();
  if (d.pending) {
    if (pkt->pos == p.pos && pkt->dts == p.ts) return std::optional<Point>(p);  // just opened there
    av_packet_unref(pkt);
    d.pending = false;
  }
  if (jump_to(d, p.pos, p.ts)) {
    d.pending = true;
    return std::optional<Point>(p);
  }
  ZV_TRY(reopen_input(d, desc.path));
  if (!d.pending) return std::optional<Point>();
  return d.raw->start ? d.raw->start : std::optional<Point>(Point{pkt->pos, pkt->dts, 0, {}});
}

// The stream ends before the target: the next read answers false.
AudioResult<void> past_end(AudioSource::Decoder& d, std::uint64_t frame) {
  if (d.pending) av_packet_unref(d.pkt.get());
  d.pending = false;
  ZV_TRY(reset_decoder(d));
  d.anchor = false;
  d.skip_until = frame;
  d.ended = false;
  return drain(d);
}

class Walk {
 public:
  Walk(AudioSource::Decoder& d, const SourceDescription& desc, std::int64_t target)
      : d_(d),
        desc_(desc),
        raw_(*d.raw),
        target_(target),
        rate_(desc.sample_rate),
        preroll_(static_cast<std::int64_t>(d.preroll)),
        tb_(d.stream()->time_base) {}

  // Walks from `from` until the target; nothing when the stream ends before it.
  AudioResult<std::optional<Need>> run(const Point& from);

  // The last place passed from which decoding gives every frame `need` asks for.
  std::optional<Passed> landing(const Need& need) const {
    return trail_.find_latest(
        [&](const Passed& p) { return p.start || (p.carry == 0 && p.walked + preroll_ <= need.walked); });
  }

 private:
  struct Scanned {
    std::optional<Need> need;
    std::int64_t stop = 0, ts = 0;  // the first frame not taken
    std::int64_t taken = 0;
  };

  void pass(const Point& at, bool start, bool clean);
  std::optional<Need> frames(std::uint32_t rate, std::uint64_t n, const Trim& trim);
  std::optional<Need> in_stretch(const StreamClock& c, std::int64_t walked) const;
  AudioResult<std::optional<Need>> decode(const FrameHeader& h, const Trim& trim);
  Scanned scan(std::int64_t from, std::int64_t ts);
  bool exact_duration(const AVPacket* pkt, const FrameHeader& h) const;
  bool near_padding(std::int64_t ts, const FrameHeader& h) const;

  AudioSource::Decoder& d_;
  const SourceDescription& desc_;
  RawState& raw_;
  const std::int64_t target_;
  const std::uint32_t rate_;
  const std::int64_t preroll_;
  const AVRational tb_;
  bool fast_ = true;  // whole frames may be walked from the file's bytes

  StreamClock clock_;
  std::int64_t carry_ = 0;   // encoder-delay frames the decoder still drops
  std::int64_t walked_ = 0;  // decoded frames counted since the walk began
  Trail trail_;
  // Whole frames of one key in a row whose packet durations the demuxer counts from their own headers: a
  // run the frame scan can go on with, timestamps and all.
  int settled_ = 0;
  std::uint32_t key_ = 0;
  std::int64_t duration_ = 0;
};

void Walk::pass(const Point& at, bool start, bool clean) {
  trail_.push(Passed{at, carry_, walked_, start});
  if (clean && carry_ == 0) raw_.index.note(at);
}

std::optional<Need> Walk::frames(std::uint32_t rate, std::uint64_t n, const Trim& trim) {
  // The decoder's own trimming: the delay carried over packets from the first, the padding of the last.
  if (trim.skip >= 0) carry_ = trim.skip;
  auto kept = static_cast<std::int64_t>(n);
  const std::int64_t skipped = std::min(carry_, kept);
  kept -= skipped;
  carry_ -= skipped;
  if (kept > 0 && trim.discard > 0 && trim.discard <= kept) kept -= trim.discard;
  if (kept <= 0) return std::nullopt;
  const StreamClock before = clock_;
  const std::int64_t walked_before = walked_;
  clock_.add(rate, static_cast<std::uint64_t>(kept), rate_);
  walked_ += kept;
  if (rate == rate_) {
    const std::int64_t first = before.position(rate_);
    if (target_ >= first + kept) return std::nullopt;
    if (target_ >= first || before.stretch_rate == 0) return Need{walked_before + (target_ - first), {}, 0};
    return in_stretch(before, walked_before);  // in the stretch this frame closed
  }
  if (before.stretch_rate != 0 && before.stretch_rate != rate && target_ < clock_.next)
    return in_stretch(before, walked_before);
  if (target_ >= clock_.position(rate_)) return std::nullopt;
  return in_stretch(clock_, walked_);
}

std::optional<Need> Walk::in_stretch(const StreamClock& c, std::int64_t walked) const {
  const auto segments = RateChange::segments(c.stretch_rate, rate_);
  const std::int64_t into = std::max<std::int64_t>(0, target_ - c.next);
  const std::uint64_t k = segments.at(static_cast<std::uint64_t>(into));
  const std::int64_t first = walked - static_cast<std::int64_t>(c.stretch_in);  // the walk's count there
  return Need{first + static_cast<std::int64_t>(segments.start(k)), c, k};
}

AudioResult<std::optional<Need>> Walk::decode(const FrameHeader& h, const Trim& trim) {
  // The delay and padding are applied here as the walk counts them, over packets it did not decode.
  AVPacket* pkt = d_.pkt.get();
  av_packet_shrink_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, 0);
  AVCodecContext* dec = d_.in->dec;
  AVFrame* f = d_.frame.get();
  clear_decoder_message();
  note_sent(raw_, pkt);
  if (avcodec_send_packet(dec, pkt) < 0) {
    note_refused(raw_);
    return std::optional<Need>();  // refused, as when read in order: it gives nothing
  }
  std::optional<Need> need;
  Trim t = trim;
  while (avcodec_receive_frame(dec, f) == 0) {
    std::uint32_t rate = f->sample_rate > 0 ? static_cast<std::uint32_t>(f->sample_rate) : rate_;
    if (raw_.kind == RawStream::Mpeg && h.rate != 0) rate = h.rate;  // as the straight read has it
    const auto n = static_cast<std::uint64_t>(std::max(f->nb_samples, 0));
    av_frame_unref(f);
    note_decoded(raw_, rate, n);
    if (!need) need = frames(rate, n, t);
    t.skip = -1;
  }
  return need;
}

bool Walk::exact_duration(const AVPacket* pkt, const FrameHeader& h) const {
  return pkt->duration > 0 && h.rate != 0 &&
         static_cast<__int128>(pkt->duration) * tb_.num * h.rate ==
             static_cast<__int128>(h.samples) * tb_.den;
}

bool Walk::near_padding(std::int64_t ts, const FrameHeader& h) const {
  if (!raw_.padding) return false;
  // The demuxer counts a packet's samples from its timestamp at the rate of its run.
  const auto sample = [&](std::int64_t t) {
    return static_cast<std::int64_t>(static_cast<__int128>(t) * tb_.num * h.rate / tb_.den);
  };
  const std::int64_t margin = 16 * static_cast<std::int64_t>(h.samples);
  return sample(ts + duration_) + margin > raw_.padding->first && sample(ts) < raw_.padding->last + margin;
}

Walk::Scanned Walk::scan(std::int64_t from, std::int64_t ts) {
  Scanned s;
  s.ts = ts;
  const std::int64_t size = visible_size(*d_.in);
  s.stop = scan_frames(d_.in->fd, size, from, raw_.kind, key_, raw_.scan,
                       [&](std::int64_t pos, const FrameHeader& h) {
                         if (refused(raw_, pos) || near_padding(s.ts, h)) return false;
                         const auto out = frame_output(raw_, h);
                         if (!out) return false;
                         pass(Point{pos, s.ts, clock_.position(rate_), clock_}, false, true);
                         s.need = frames(out->rate, out->frames, Trim{});
                         ++s.taken;
                         s.ts += duration_;
                         return !s.need;
                       });
  return s;
}

AudioResult<std::optional<Need>> Walk::run(const Point& from) {
  ZV_TRY_ASSIGN(const auto reached, go_to(d_, desc_, from));
  if (!reached) return std::optional<Need>();
  clock_ = reached->clock;
  carry_ = 0;
  walked_ = 0;
  trail_.clear();
  settled_ = 0;
  ZV_TRY(reset_decoder(d_));  // walking decodes the odd packets on it
  AVPacket* pkt = d_.pkt.get();
  for (;;) {
    const auto size = static_cast<std::size_t>(pkt->size);
    const FrameHeader h = frame_header(raw_.kind, pkt->data, size);
    const Trim trim = packet_trim(pkt);
    const bool whole = landable(raw_, pkt);
    if (whole) {
      const bool start = pkt->pos == raw_.start->pos && pkt->dts == raw_.start->ts;
      pass(Point{pkt->pos, pkt->dts, clock_.position(rate_), clock_}, start, trim.skip < 0);
    }
    std::optional<Need> need;
    const auto out = whole ? frame_output(raw_, h) : std::nullopt;
    if (out) {
      need = frames(out->rate, out->frames, trim);
    } else {
      ZV_TRY_ASSIGN(need, decode(h, trim));
    }
    if (need) return need;

    const bool steady = out && trim.skip < 0 && carry_ == 0 && exact_duration(pkt, h);
    settled_ = !steady ? 0 : h.key == key_ ? settled_ + 1 : 1;
    key_ = h.key;
    duration_ = pkt->duration;
    const std::int64_t next = pkt->pos + pkt->size, next_ts = pkt->dts + pkt->duration;
    av_packet_unref(pkt);
    d_.pending = false;
    if (fast_ && settled_ >= 3) {
      const Scanned s = scan(next, next_ts);
      if (s.need) return s.need;
      settled_ = 0;  // the scan took nothing: the next packets are the demuxer's, three before trying again
      if (s.taken > 0) {
        // The demuxer goes on from the first frame the scan left. Where it cannot be put there, the walk
        // starts over without the scan.
        if (!jump_to(d_, s.stop, s.ts)) {
          fast_ = false;
          return run(from);
        }
        d_.pending = true;
        continue;
      }
    }
    if (read_own_packet(d_) < 0) return std::optional<Need>();
    d_.pending = true;
  }
}

// Lands on a place passed: decoding goes on from its packet, its first frame where the clock has it.
AudioResult<void> land(AudioSource::Decoder& d, const SourceDescription& desc, const Passed& at,
                       const Need& need, std::uint64_t frame) {
  ZV_TRY_ASSIGN(const auto reached, go_to(d, desc, at.point));
  if (!reached) return past_end(d, frame);
  ZV_TRY(reset_decoder(d));
  d.pending = true;
  d.anchor = false;
  d.skip_until = frame;
  d.ended = false;
  d.rate.reset();
  const StreamClock& c = reached->clock;  // the start's, where the file could not be put on the place
  if (c.stretch_rate == 0) {
    d.next_pos = c.next;
    return Ok{};
  }
  // Inside a stretch at another rate: its converter starts again as the straight read started it, for the
  // segment of the target when the target lies in it, else for the first segment to come.
  const auto segments = RateChange::segments(c.stretch_rate, desc.sample_rate);
  const bool same = need.stretch.stretch_rate == c.stretch_rate && need.stretch.next == c.next;
  const std::uint64_t k = same ? need.segment : segments.first_from(c.stretch_in);
  d.rate.resume(c.stretch_rate, desc.sample_rate, c.next, c.stretch_in, k);
  d.next_pos = d.rate.position();
  return Ok{};
}

// The noted place a walk to `target` starts from: a pre-roll before it, and inside a stretch at another
// rate a pre-roll before the converter start of the segment holding it, which lies up to a segment and its
// warm-up back.
Point walk_from(const RawState& raw, std::int64_t before, std::int64_t target, std::int64_t preroll,
                std::uint32_t rate) {
  if (before <= 0) return *raw.start;
  const auto p = raw.index.at_or_before(before);
  if (!p) return *raw.start;
  const StreamClock& c = p->clock;
  if (c.stretch_rate == 0 || target < c.next) return *p;
  const auto segments = RateChange::segments(c.stretch_rate, rate);
  const std::uint64_t k = segments.at(static_cast<std::uint64_t>(target - c.next));
  // The pre-roll counts the stretch's own frames: at a lower rate it spans more of the output.
  const std::int64_t margin = 2 * preroll * rate / c.stretch_rate + 1;
  const std::int64_t want =
      c.next + static_cast<std::int64_t>(segments.output_of(segments.start(k))) - margin;
  if (want >= p->frame) return *p;
  return want > 0 ? raw.index.at_or_before(want).value_or(*raw.start) : *raw.start;
}

}  // namespace

AudioResult<void> seek_raw(AudioSource::Decoder& d, const SourceDescription& desc, std::uint64_t frame) {
  RawState& raw = *d.raw;
  if (!raw.start) {
    // No first packet to start from: decode forward from the start of the file opened again.
    ZV_TRY(reopen_input(d, desc.path));
    ZV_TRY(reset_decoder(d));
    d.next_pos = 0;
    d.anchor = false;
    d.skip_until = frame;
    return Ok{};
  }
  const auto target =
      static_cast<std::int64_t>(std::min<std::uint64_t>(frame, std::numeric_limits<std::int64_t>::max()));
  const auto pre = static_cast<std::int64_t>(d.preroll);
  raw.scan.clear();  // the file's bytes are read afresh by each seek
  std::int64_t before = target - 2 * pre;
  for (;;) {
    const Point from = walk_from(raw, before, target, pre, desc.sample_rate);
    Walk walk(d, desc, target);
    ZV_TRY_ASSIGN(const auto need, walk.run(from));
    if (!need) return past_end(d, frame);
    if (const auto at = walk.landing(*need)) return land(d, desc, *at, *need, frame);
    // The start is a landing that keeps everything.
    if (from.pos == raw.start->pos && from.ts == raw.start->ts)
      return land(d, desc, Passed{*raw.start, 0, 0, true}, *need, frame);
    // What the target needs lies before the place the walk began at: again from twice as far back.
    before = from.frame - std::max<std::int64_t>(2 * pre, target - from.frame);
  }
}

}  // namespace zv::audio::detail
