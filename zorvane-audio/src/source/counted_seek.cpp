// Seeking raw MPEG audio and ADTS. Their timestamps count packets, not decoded frames: a packet holding
// stray bytes, or a false frame sync, decodes to nothing while the clock runs on, and FFmpeg's own index
// holds only the packets met since the file was opened (a seek before its first entry fails). So a seek
// starts from a place noted while reading (the stream's first packet at least) and counts forward: a whole
// frame of the stream's shape by its header, anything else by decoding it. The landing is a whole frame
// at least a pre-roll before the target, from which decoding gives what a straight decode gives.
#include <limits>

#include "zorvane-audio/src/source/decoder.h"

namespace zv::audio::detail {
namespace {

using Point = SeekIndex::Point;

// Audio at another rate met while counting: it lasts, at the source's rate, what its conversion gives.
struct Stretch {
  std::uint32_t rate = 0;
  std::int64_t frames = 0;
};

void close_stretch(Stretch& other, const SourceDescription& desc, std::int64_t& count) {
  if (other.frames == 0) return;
  count += static_cast<std::int64_t>(
      RateChange::length(static_cast<std::uint64_t>(other.frames), other.rate, desc.sample_rate));
  other = {};
}

// Puts the reader on a point. FFmpeg's generic index, given that very entry, lands on its packet and sets
// the stream's clock from it as sequential reading had it. Answers true with the point's packet in `pkt`;
// false, nothing held, when the file no longer holds that packet there.
bool jump_to(AudioSource::Decoder& d, const Point& p) {
  AVFormatContext* fmt = d.in->fmt;
  if (av_add_index_entry(d.stream(), p.pos, p.ts, 0, 0, AVINDEX_KEYFRAME) < 0) return false;
  if (avformat_seek_file(fmt, d.in->stream, std::numeric_limits<std::int64_t>::min(), p.ts, p.ts, 0) < 0)
    return false;
  if (read_own_packet(d) < 0) return false;
  AVPacket* pkt = d.pkt.get();
  if (pkt->pos == p.pos && pkt->dts == p.ts) return true;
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
  if (jump_to(d, p)) {
    d.pending = true;
    return std::optional<Point>(p);
  }
  ZV_TRY(reopen_input(d, desc.path));
  if (!d.pending) return std::optional<Point>();
  return d.start ? d.start : std::optional<Point>(Point{pkt->pos, pkt->dts, 0});
}

// The held packet is where decoding goes on, its first frame at `count`.
AudioResult<void> land(AudioSource::Decoder& d, std::int64_t count, std::uint64_t frame) {
  ZV_TRY(reset_decoder(d));
  d.pending = true;
  d.next_pos = count;
  d.anchor = false;
  d.skip_until = frame;
  d.ended = false;
  return Ok{};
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

// What the held packet decodes to, added to the count (or to the stretch at another rate). A packet the
// decoder refuses gives nothing, as it does when read in order.
void count_decoded(AudioSource::Decoder& d, const SourceDescription& desc, std::int64_t& count,
                   Stretch& other) {
  AVCodecContext* dec = d.in->dec;
  AVFrame* f = d.frame.get();
  clear_decoder_message();
  if (avcodec_send_packet(dec, d.pkt.get()) < 0) return;
  while (avcodec_receive_frame(dec, f) == 0) {
    const std::uint32_t rate =
        f->sample_rate > 0 ? static_cast<std::uint32_t>(f->sample_rate) : desc.sample_rate;
    const std::int64_t n = f->nb_samples;
    av_frame_unref(f);
    if (n <= 0) continue;
    if (rate == desc.sample_rate) {
      close_stretch(other, desc, count);
      count += n;
      continue;
    }
    if (other.rate != rate) close_stretch(other, desc, count);
    other.rate = rate;
    other.frames += n;
  }
}

}  // namespace

AudioResult<void> seek_counted(AudioSource::Decoder& d, const SourceDescription& desc, std::uint64_t frame) {
  const std::uint64_t pre = frame > d.preroll ? frame - d.preroll : 0;
  const auto goal =
      static_cast<std::int64_t>(std::min<std::uint64_t>(pre, std::numeric_limits<std::int64_t>::max()));
  if (!d.start) {
    // No first packet to start from: decode forward from the start of the file opened again.
    ZV_TRY(reopen_input(d, desc.path));
    ZV_TRY(reset_decoder(d));
    d.next_pos = 0;
    d.anchor = false;
    d.skip_until = frame;
    return Ok{};
  }
  Point from = *d.start;
  if (const auto p = d.index.at_or_before(goal)) from = *p;
  ZV_TRY_ASSIGN(const auto reached, go_to(d, desc, from));
  if (!reached) return past_end(d, frame);
  ZV_TRY(reset_decoder(d));  // counting decodes the odd packets on it

  Point last = *reached;  // the last whole frame met: where decoding forward can start
  std::int64_t count = reached->frame;
  Stretch other;
  AVPacket* pkt = d.pkt.get();
  for (;;) {
    bool counted = false;
    // Audio at another rate ends where the decoder says so: it gives the first frame after a change at
    // the rate before it, so the next whole frame may still belong to the stretch.
    if (other.frames == 0 && plain_packet(d, pkt)) {
      if (const auto k = packet_frames(d, pkt, desc.sample_rate)) {
        if (count + *k > goal) return land(d, count, frame);
        d.index.note(pkt->pos, pkt->dts, count);
        last = Point{pkt->pos, pkt->dts, count};
        count += *k;
        counted = true;
      }
    }
    if (!counted) {
      count_decoded(d, desc, count, other);
      Stretch open = other;
      std::int64_t reach = count;
      close_stretch(open, desc, reach);
      if (reach > goal) {
        // The goal lies in audio that only decoding tells: decode forward from the last whole frame.
        av_packet_unref(pkt);
        d.pending = false;
        ZV_TRY_ASSIGN(const auto back, go_to(d, desc, last));
        if (!back) return past_end(d, frame);
        return land(d, back->frame, frame);
      }
    }
    av_packet_unref(pkt);
    d.pending = false;
    if (read_own_packet(d) < 0) return past_end(d, frame);
  }
}

}  // namespace zv::audio::detail
