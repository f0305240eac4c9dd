// Decoding through FFmpeg: packet reading, positions counted as a straight decode counts them, audio at
// another rate than the first converted to it, frame-exact seeking with a pre-roll (by the demuxer's own
// seek, or in raw MPEG audio and ADTS by counting packets from a noted place), and the fallback to a
// substitute file.
#include "zorvane-audio/src/source/audio_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "zorvane-audio/src/source/decoder.h"
#include "zorvane-audio/src/source/fallback.h"
#include "zorvane-audio/src/source/ogg_links.h"
#include "zorvane-audio/src/source/tags.h"
#include "zorvane-dsp/src/lib/numeric.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace zv::audio {

namespace {

constexpr std::uint32_t kMaxBadPackets = 64;
// A rate of a few Hz would make every analysis crawl, one of gigahertz would exhaust memory downstream.
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 768000;

}  // namespace

AudioSource::AudioSource() = default;
AudioSource::AudioSource(AudioSource&&) noexcept = default;
AudioSource& AudioSource::operator=(AudioSource&&) noexcept = default;
AudioSource::~AudioSource() = default;

namespace {

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Appends frames [skip, n) of a decoded buffer as stereo pairs, mono doubled, channels past the second
// dropped. Non-finite floats become 0: they would poison every filter downstream.
template <typename T, typename Conv>
void append_frames(const AVFrame* f, int c, int skip, int n, std::vector<float>& out, Conv conv) {
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format)) != 0;
  const int r_ch = c >= 2 ? 1 : 0;
  const auto clean = [](float x) { return std::isfinite(x) ? x : 0.0f; };
  const std::size_t at = out.size();
  out.resize(at + 2 * static_cast<std::size_t>(n - skip));
  float* dst = out.data() + at;
  if (planar) {
    const T* l = reinterpret_cast<const T*>(f->extended_data[0]);
    const T* r = reinterpret_cast<const T*>(f->extended_data[r_ch]);
    for (int i = skip; i < n; ++i) {
      *dst++ = clean(conv(l[i]));
      *dst++ = clean(conv(r[i]));
    }
  } else {
    const T* d = reinterpret_cast<const T*>(f->extended_data[0]);
    for (int i = skip; i < n; ++i) {
      const T* fr = d + static_cast<std::ptrdiff_t>(i) * c;
      *dst++ = clean(conv(fr[0]));
      *dst++ = clean(conv(fr[r_ch]));
    }
  }
}

bool append_converted(const AVFrame* f, int c, int skip, int n, std::vector<float>& out) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(f->format))) {
    case AV_SAMPLE_FMT_U8:
      append_frames<std::uint8_t>(f, c, skip, n, out,
                                  [](std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; });
      return true;
    case AV_SAMPLE_FMT_S16:
      append_frames<std::int16_t>(f, c, skip, n, out,
                                  [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
      return true;
    case AV_SAMPLE_FMT_S32:
      append_frames<std::int32_t>(f, c, skip, n, out, [](std::int32_t x) {
        return static_cast<float>(static_cast<double>(x) / 2147483648.0);
      });
      return true;
    case AV_SAMPLE_FMT_S64:
      append_frames<std::int64_t>(f, c, skip, n, out, [](std::int64_t x) {
        return static_cast<float>(static_cast<double>(x) / 9223372036854775808.0);
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      append_frames<float>(f, c, skip, n, out, [](float x) { return x; });
      return true;
    case AV_SAMPLE_FMT_DBL:
      append_frames<double>(f, c, skip, n, out, [](double x) { return static_cast<float>(x); });
      return true;
    default:
      return false;
  }
}

zv::Err<AudioError> unknown_format(int fmt) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(fmt));
  return audio_err("audio.decodeFailed", name ? name : "format d'échantillons inconnu");
}

// Frames at positions from p on that lie before the sought frame (or before the start) are dropped: how
// many of n.
std::uint64_t frames_to_skip(const AudioSource::Decoder& d, std::int64_t p) {
  if (p < 0) return d.skip_until + static_cast<std::uint64_t>(-(p + 1)) + 1;
  if (static_cast<std::uint64_t>(p) < d.skip_until) return d.skip_until - static_cast<std::uint64_t>(p);
  return 0;
}

void reserve_for(std::vector<float>& out, std::size_t more) {
  // Callers append block after block to one array: grow it geometrically, never to the exact size.
  const std::size_t needed = out.size() + more;
  if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
}

// Converted frames, the first at output position `first`, into `out` past the skip; answers whether any
// was appended.
bool emit_converted(AudioSource::Decoder& d, std::int64_t first, std::vector<float>& out) {
  const std::size_t n = d.converted.size() / 2;
  const std::uint64_t skip = std::min<std::uint64_t>(frames_to_skip(d, first), n);
  if (skip == n) return false;
  reserve_for(out, 2 * (n - skip));
  out.insert(out.end(), d.converted.begin() + static_cast<std::ptrdiff_t>(2 * skip), d.converted.end());
  return true;
}

// Ends a stretch at another rate: what the converter still holds comes out.
AudioResult<bool> end_rate_change(AudioSource::Decoder& d, std::vector<float>& out) {
  if (!d.rate.active()) return false;
  const std::int64_t first = d.rate.position();
  d.next_pos = d.rate.end_position();
  d.converted.clear();
  ZV_TRY(d.rate.finish(d.converted));
  return emit_converted(d, first, out);
}

// A decoded buffer at another rate than the source's goes through the converter.
AudioResult<bool> take_other_rate(AudioSource::Decoder& d, const SourceDescription& desc, const AVFrame* f,
                                  int c, std::uint32_t rate, std::vector<float>& out) {
  bool appended = false;
  if (d.rate.active() && d.rate.from() != rate) {
    ZV_TRY_ASSIGN(appended, end_rate_change(d, out));
  }
  if (!d.rate.active()) ZV_TRY(d.rate.begin(rate, desc.sample_rate, d.next_pos));
  d.stereo.clear();
  if (!append_converted(f, c, 0, f->nb_samples, d.stereo)) return unknown_format(f->format);
  d.converted.clear();
  const std::int64_t first = d.rate.position();
  ZV_TRY(d.rate.push(d.stereo.data(), d.stereo.size() / 2, d.converted));
  d.next_pos = d.rate.position();
  return emit_converted(d, first, out) || appended;
}

// Handles one decoded buffer; answers whether frames were appended.
AudioResult<bool> take_frame(AudioSource::Decoder& d, SourceDescription& desc, std::vector<float>& out) {
  AVFrame* f = d.frame.get();
  const unsigned c_count = detail::count_channels(f->ch_layout);
  if (desc.sample_rate == 0 && f->sample_rate > 0)
    desc.sample_rate = static_cast<std::uint32_t>(f->sample_rate);
  if (desc.channels == 0) desc.channels = static_cast<std::uint16_t>(std::min(c_count, 65535u));
  const int c = c_count == 0 ? 1 : static_cast<int>(c_count);
  const int n = f->nb_samples;
  if (n <= 0) {
    av_frame_unref(f);
    return false;
  }
  std::uint32_t rate = f->sample_rate > 0 ? static_cast<std::uint32_t>(f->sample_rate) : desc.sample_rate;
  if (d.raw) {
    // The MP3 decoder stamps a frame with the rate of the frame before it (it learns a header's rate only
    // once it has decoded that frame): the first frame after a change of rate is at the rate its own
    // header gives, not at the old one. (AAC frames carry the rate the decoder gives them, doubled by SBR.)
    if (d.raw->kind == detail::RawStream::Mpeg && d.raw->sent.rate != 0) rate = d.raw->sent.rate;
    detail::note_decoded(*d.raw, rate, static_cast<std::uint64_t>(n));
  }

  const std::int64_t ts = f->pts != AV_NOPTS_VALUE ? f->pts : f->best_effort_timestamp;
  const auto timed = [&] {
    return sat_cast<std::int64_t>(
        std::round((static_cast<double>(ts) - static_cast<double>(d.start_ticks)) * d.frames_per_tick));
  };
  if (d.anchor) {
    if (ts != AV_NOPTS_VALUE) d.next_pos = timed();
    d.anchor = false;
  } else if (!d.raw && !d.untimed && ts != AV_NOPTS_VALUE && rate == desc.sample_rate && !d.rate.active()) {
    // A container whose timestamps stop counting the frames (the next link of a chained stream starts
    // its clock over) can no longer be seeked by them.
    const std::int64_t gap = timed() - d.next_pos;
    if (gap > 1 || gap < -1) d.untimed = true;
  }

  if (rate != desc.sample_rate) {
    if (!d.raw) d.untimed = true;
    auto taken = take_other_rate(d, desc, f, c, rate, out);
    av_frame_unref(f);
    return taken;
  }
  ZV_TRY_ASSIGN(const bool flushed, end_rate_change(d, out));

  const std::int64_t p = d.next_pos;
  const std::uint64_t skip = frames_to_skip(d, p);
  d.next_pos = sat_add(p, n);
  if (skip >= static_cast<std::uint64_t>(n)) {
    av_frame_unref(f);
    return flushed;
  }
  reserve_for(out, 2 * static_cast<std::size_t>(n - static_cast<int>(skip)));
  const bool ok = append_converted(f, c, static_cast<int>(skip), n, out);
  const int fmt = f->format;
  av_frame_unref(f);
  if (!ok) return unknown_format(fmt);
  return true;
}

// A packet the decoder refused, whatever it answers ("invalid data", or "not implemented" for a stray
// packet that reads as a feature it lacks): skipped, up to kMaxBadPackets in a row. Only a shortage of
// memory is the system's fault, not the packet's.
AudioResult<void> bad_packet(AudioSource::Decoder& d, int error) {
  if (error == AVERROR(ENOMEM)) return audio_err("audio.decodeFailed", detail::av_error_text(error));
  d.bad_packets += 1;
  if (d.bad_packets <= kMaxBadPackets) return Ok{};
  return audio_err("audio.decodeFailed", detail::decoder_error_text(error));
}

// Drains the decoder after a read error that came after good audio, keeping the reason.
AudioResult<void> end_torn(AudioSource::Decoder& d, SourceDescription& desc, std::string why) {
  desc.ended_early = std::move(why);
  return detail::drain(d);
}

// Why the demuxer failed after good audio. One that meets the file's end inside a packet says "Input/output
// error" (the ADTS reader does): the file is cut, the disk is fine.
std::string read_failure(const AudioSource::Decoder& d, int error) {
  AVIOContext* pb = d.in->fmt->pb;
  if (avio_feof(pb) != 0 && pb->error == 0) return detail::av_error_text(AVERROR_EOF);
  return detail::av_error_text(error);
}

// A raw stream starts at its first packet, which is held for decoding and noted as the place every seek
// can start from. Without one (an empty stream) it is seeked as any other.
void take_start(AudioSource::Decoder& d) {
  if (!d.raw) return;
  d.raw->start.reset();
  AVPacket* pkt = d.pkt.get();
  if (detail::read_own_packet(d) < 0) return;
  d.pending = true;
  if (pkt->pos < 0 || pkt->dts == AV_NOPTS_VALUE) return;
  d.raw->start = detail::SeekIndex::Point{pkt->pos, pkt->dts, 0, {}};
  if (d.raw->kind == detail::RawStream::Mpeg) d.raw->padding = detail::mp3_padding_cut(d.in->fd, pkt->pos);
}

// Opening steps up to the decoding state (no re-probe, no fallback).
AudioResult<std::unique_ptr<AudioSource::Decoder>> open_decoder(const std::filesystem::path& path,
                                                                SourceDescription& desc,
                                                                std::optional<std::uint64_t> length) {
  ZV_TRY_ASSIGN(auto in, detail::av_open(path, length));
  auto d = std::make_unique<AudioSource::Decoder>();
  if (!d->pkt || !d->frame) return audio_err("audio.openFailed", detail::av_error_text(AVERROR(ENOMEM)));
  d->in = std::move(in);
  const AVStream* s = d->stream();
  const AVCodecParameters* par = s->codecpar;
  desc = SourceDescription{};
  desc.path = path;
  desc.codec = avcodec_get_name(par->codec_id);
  desc.sample_rate = par->sample_rate > 0 ? static_cast<std::uint32_t>(par->sample_rate) : 0;
  desc.channels = static_cast<std::uint16_t>(std::min(detail::count_channels(par->ch_layout), 65535u));
  detail::read_tags(d->in->fmt, desc);
  d->start_ticks = (s->start_time != AV_NOPTS_VALUE && s->start_time > 0) ? s->start_time : 0;
  const char* demuxer = d->in->fmt->iformat->name;
  const bool mpeg = std::strcmp(demuxer, "mp3") == 0, adts = std::strcmp(demuxer, "aac") == 0;
  if ((mpeg || adts) && s->time_base.num > 0 && s->time_base.den > 0) {
    d->raw = std::make_unique<detail::RawState>();
    d->raw->kind = adts ? detail::RawStream::Adts : detail::RawStream::Mpeg;
  }
  d->anchor = !d->raw;  // a raw stream's frames are counted from its first one
  d->scan_seek = par->codec_id == AV_CODEC_ID_ADPCM_IMA_WAV || par->codec_id == AV_CODEC_ID_ADPCM_MS;
  d->untimed =
      std::strcmp(demuxer, "ogg") == 0 && detail::ogg_chained(d->in->fd, detail::visible_size(*d->in));
  if (par->codec_id == AV_CODEC_ID_MP3) d->preroll = kMp3SeekPreroll;
  take_start(*d);
  return d;
}

// Rate-dependent parts of the state once the rate is known.
void finish_timing(AudioSource::Decoder& d, SourceDescription& desc) {
  const AVStream* s = d.stream();
  d.frames_per_tick = 1.0;
  if (s->time_base.num != 0 && s->time_base.den != 0)
    d.frames_per_tick =
        static_cast<double>(s->time_base.num) * desc.sample_rate / static_cast<double>(s->time_base.den);
  if (d.raw) d.raw->index = detail::SeekIndex(desc.sample_rate);  // a point about every second
  desc.frames.reset();
  // A length guessed from the bit rate is not a declared one, nor the last timestamp of a chained stream,
  // whose links count their time each from its own start.
  if (s->duration != AV_NOPTS_VALUE && s->duration > 0 && !d.untimed &&
      d.in->fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
    desc.frames = sat_cast<std::uint64_t>(std::round(static_cast<double>(s->duration) * d.frames_per_tick));
}

AudioResult<bool> read_block(AudioSource::Decoder& d, SourceDescription& desc, std::vector<float>& out) {
  AVCodecContext* dec = d.in->dec;
  if (dec == nullptr) return audio_err("audio.decodeFailed", detail::av_error_text(AVERROR(EINVAL)));
  for (;;) {
    int r = avcodec_receive_frame(dec, d.frame.get());
    if (r == 0) {
      d.bad_packets = 0;
      d.decoded_any = true;
      ZV_TRY_ASSIGN(const bool appended, take_frame(d, desc, out));
      if (appended) return true;
      continue;
    }
    if (r == AVERROR_EOF) {
      d.ended = true;
      ZV_TRY_ASSIGN(const bool appended, end_rate_change(d, out));
      return appended;
    }
    if (r != AVERROR(EAGAIN)) {
      ZV_TRY(bad_packet(d, r));
      continue;
    }
    if (d.draining) {
      d.ended = true;  // a decoder that neither drains nor ends: nothing more will come
      ZV_TRY_ASSIGN(const bool appended, end_rate_change(d, out));
      return appended;
    }

    AVPacket* pkt = d.pkt.get();
    if (d.pending) {
      d.pending = false;
    } else {
      r = av_read_frame(d.in->fmt, pkt);
      if (r == AVERROR_EOF) {
        ZV_TRY(detail::drain(d));
        continue;
      }
      if (r < 0) {
        if (!d.decoded_any) return audio_err("audio.decodeFailed", detail::av_error_text(r));
        // Zero bytes after the last packet are padding, and the stream ends as at the end of the file.
        if (detail::zero_padding_from(*d.in, d.packet_end)) {
          ZV_TRY(detail::drain(d));
          continue;
        }
        // Stray bytes or a cut last packet after good audio: the stream ends where that audio ends.
        ZV_TRY(end_torn(d, desc, read_failure(d, r)));
        continue;
      }
      detail::track_packet(d, pkt);
      if (d.raw && pkt->stream_index == d.in->stream) detail::note_read(d, desc, pkt);
    }
    if (pkt->stream_index != d.in->stream) {
      av_packet_unref(pkt);
      continue;
    }
    detail::clear_decoder_message();
    if (d.raw) detail::note_sent(*d.raw, pkt);
    r = avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    if (r < 0) {
      if (d.raw) detail::note_refused(*d.raw);
      ZV_TRY(bad_packet(d, r));
    }
  }
}

AudioResult<void> check_rate(const SourceDescription& desc) {
  if (desc.sample_rate == 0 || desc.channels == 0)
    return audio_err("audio.unsupported", "fichier sans audio");
  if (desc.sample_rate < kMinRate || desc.sample_rate > kMaxRate)
    return audio_err("audio.unsupported",
                     "fréquence d'échantillonnage hors limites : " + std::to_string(desc.sample_rate));
  return Ok{};
}

struct Opened {
  SourceDescription desc;
  std::unique_ptr<AudioSource::Decoder> dec;
};

// Opening of one path, including the re-probe of a file whose header declares no rate or layout.
AudioResult<Opened> open_path(const std::filesystem::path& path, std::optional<std::uint64_t> length) {
  Opened o;
  ZV_TRY_ASSIGN(o.dec, open_decoder(path, o.desc, length));
  if (o.desc.sample_rate == 0 || o.desc.channels == 0) {
    // The first decoded buffer tells what the header did not; then start over so that no audio is lost.
    finish_timing(*o.dec, o.desc);
    std::vector<float> throwaway;
    ZV_TRY(read_block(*o.dec, o.desc, throwaway));
    const std::uint32_t rate = o.desc.sample_rate;
    const std::uint16_t channels = o.desc.channels;
    o.dec.reset();
    ZV_TRY_ASSIGN(o.dec, open_decoder(path, o.desc, length));
    if (o.desc.sample_rate == 0) o.desc.sample_rate = rate;
    if (o.desc.channels == 0) o.desc.channels = channels;
  }
  ZV_TRY(check_rate(o.desc));
  finish_timing(*o.dec, o.desc);
  return o;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a == b;  // component by component
}

// The demuxer's own seek, for containers whose timestamps count the samples.
AudioResult<void> seek_by_time(AudioSource::Decoder& s, const SourceDescription& desc, std::uint64_t frame) {
  AVFormatContext* fmt = s.in->fmt;
  AVPacket* pkt = s.pkt.get();
  // Land up to 8192 frames early and decode forward. A demuxer whose seek is an estimate may land after the
  // target; back off further until it lands at or before it (or at the start).
  // The earliest timestamp of the track: priming packets may lie before its start time, and a seek to the
  // start must include them or the first frames decode differently.
  std::int64_t earliest = s.start_ticks;
  if (const AVIndexEntry* e = avformat_index_get_entry(s.stream(), 0))
    earliest = std::min(earliest, e->timestamp);

  std::uint64_t backoff = s.preroll;
  for (;;) {
    const std::uint64_t pre = frame > backoff ? frame - backoff : 0;
    std::int64_t t =
        sat_add(sat_cast<std::int64_t>(static_cast<double>(pre) / s.frames_per_tick), s.start_ticks);
    if (pre == 0) t = std::min(t, earliest);
    const std::int64_t aim = s.scan_seek ? earliest : t;
    const int r =
        avformat_seek_file(fmt, s.in->stream, std::numeric_limits<std::int64_t>::min(), aim, aim, 0);
    if (r < 0) {
      // Out of range: the demuxer ran to the end looking for the target.
      const bool past_end = (desc.frames && frame >= *desc.frames) || avio_feof(fmt->pb) != 0;
      if (!past_end) return audio_err("audio.seekFailed", detail::av_error_text(r));
      ZV_TRY(detail::reset_decoder(s));
      s.skip_until = frame;
      s.next_pos = sat_cast<std::int64_t>(static_cast<double>(frame));
      s.anchor = true;
      return Ok{};
    }
    // Peek at the first packet of the track to see where the demuxer landed.
    int rr = 0;
    for (;;) {
      if ((rr = av_read_frame(fmt, pkt)) < 0) break;
      detail::track_packet(s, pkt);
      const bool ours = pkt->stream_index == s.in->stream;
      const bool before =
          s.scan_seek && pkt->pts != AV_NOPTS_VALUE && pkt->duration > 0 && pkt->pts + pkt->duration <= t;
      if (ours && !before) break;
      av_packet_unref(pkt);
    }
    if (rr < 0) {
      s.next_pos = sat_cast<std::int64_t>(static_cast<double>(pre));
      break;
    }
    const std::int64_t landed = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (landed != AV_NOPTS_VALUE && landed > t && pre > 0) {
      av_packet_unref(pkt);
      backoff = backoff > std::numeric_limits<std::uint64_t>::max() / 2 ? frame : backoff * 2;
      continue;
    }
    s.pending = true;
    s.next_pos =
        landed != AV_NOPTS_VALUE
            ? sat_cast<std::int64_t>(std::round(
                  (static_cast<double>(landed) - static_cast<double>(s.start_ticks)) * s.frames_per_tick))
            : sat_cast<std::int64_t>(static_cast<double>(pre));
    break;
  }
  ZV_TRY(detail::reset_decoder(s));
  s.anchor = true;
  s.ended = false;
  s.skip_until = frame;
  return Ok{};
}

}  // namespace

namespace detail {

void track_packet(AudioSource::Decoder& d, const AVPacket* pkt) {
  d.packet_end = pkt->pos >= 0 ? pkt->pos + pkt->size : -1;
}

int read_own_packet(AudioSource::Decoder& d) {
  AVPacket* pkt = d.pkt.get();
  for (;;) {
    const int r = av_read_frame(d.in->fmt, pkt);
    if (r < 0) return r;
    track_packet(d, pkt);
    if (pkt->stream_index == d.in->stream) return 0;
    av_packet_unref(pkt);
  }
}

AudioResult<void> reset_decoder(AudioSource::Decoder& d) {
  const int r = open_decoder(*d.in);
  if (r < 0) return audio_err("audio.seekFailed", av_error_text(r));
  d.draining = false;
  return Ok{};
}

AudioResult<void> drain(AudioSource::Decoder& d) {
  d.draining = true;
  const int r = avcodec_send_packet(d.in->dec, nullptr);
  if (r < 0 && r != AVERROR_EOF) return audio_err("audio.decodeFailed", av_error_text(r));
  return Ok{};
}

AudioResult<void> reopen_input(AudioSource::Decoder& d, const std::filesystem::path& path) {
  // The length the source was opened with stays: a reopened file still ends there.
  ZV_TRY_ASSIGN(auto in, av_open(path, d.in->length));
  if (d.pending) av_packet_unref(d.pkt.get());
  d.in = std::move(in);
  d.pending = false;
  d.draining = false;
  d.ended = false;
  d.packet_end = -1;
  if (!d.raw) return Ok{};
  const auto before = d.raw->start;
  take_start(d);
  // Another first packet: the file is not the one the points were noted in.
  const auto& now = d.raw->start;
  if (!now || !before || now->pos != before->pos || now->ts != before->ts) d.raw->forget();
  return Ok{};
}

}  // namespace detail

AudioResult<AudioSource> source_open(const std::filesystem::path& path, SourceFallback fallback,
                                     std::optional<std::uint64_t> length) {
  auto first = open_path(path, length);
  if (!first.ok() && first.error().code == "audio.unsupported" && fallback == SourceFallback::Use) {
    // The shared reference is taken under the read lock; the resolver runs without it.
    if (const auto resolver = detail::fallback_resolver()) {
      std::optional<std::filesystem::path> alt;
      try {
        alt = (*resolver)(path);
      } catch (...) {
        alt.reset();  // a failing lookup means no substitute
      }
      if (alt && !same_path(*alt, path)) first = open_path(*alt, std::nullopt);
    }
  }
  if (!first.ok()) return Err{std::move(first).error()};
  AudioSource src;
  src.desc_ = std::move(first.value().desc);
  src.dec_ = std::move(first.value().dec);
  return src;
}

AudioResult<bool> source_read_block(AudioSource& src, std::vector<float>& out) {
  return read_block(*src.dec_, src.desc_, out);
}

std::string source_invalid_data_detail() {
  return detail::av_error_text(AVERROR_INVALIDDATA);
}

AudioResult<void> source_seek(AudioSource& src, std::uint64_t frame) {
  AudioSource::Decoder& d = *src.dec_;
  // Reopen the file actually opened (a substitute after a fallback); the description and what was learnt
  // of the file stay.
  if (d.ended || (d.untimed && !d.raw)) ZV_TRY(detail::reopen_input(d, src.desc_.path));
  d.rate.reset();
  if (d.raw) return detail::seek_raw(d, src.desc_, frame);
  if (d.pending) {
    av_packet_unref(d.pkt.get());
    d.pending = false;
  }
  if (d.untimed) {
    // Timestamps that do not count the frames cannot say where a frame lies: decode forward from the
    // start, which the reopened file is at.
    ZV_TRY(detail::reset_decoder(d));
    d.anchor = true;
    d.next_pos = 0;
    d.skip_until = frame;
    return Ok{};
  }
  return seek_by_time(d, src.desc_, frame);
}

}  // namespace zv::audio
