/*
 * Gathers what reading and decoding reveal about a raw stream, so that a seek can count a frame's
 * output without decoding it. note_sent records the packet going to the decoder, and note_refused
 * and note_decoded file the outcome under that record, so they must run before the next note_sent.
 * landable and frame_output answer from what was gathered, while note_read stores places together
 * with their clock.
 */
#include "zorvane-audio/src/source/raw_stream.h"

#include <algorithm>

#include "zorvane-audio/src/source/decoder.h"

namespace zv::audio::detail {
namespace {

// Refused whole frames kept: a file holding more is damage enough that seeks into it may land off.
constexpr std::size_t kMaxRefused = 4096;

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// Clears the learned offsets and frame sizes; kind, start, padding and the sent packet's record
// stay as they are.
void RawState::forget() {
  index.clear();
  decoded.clear();
  refused.clear();
  scan.clear();
}

bool landable(const RawState& raw, const AVPacket* pkt) {
  return pkt->pos >= 0 && pkt->dts != AV_NOPTS_VALUE &&
         whole_frame(raw.kind, pkt->data, static_cast<std::size_t>(pkt->size)) && !refused(raw, pkt->pos);
}

bool refused(const RawState& raw, std::int64_t pos) {
  return !raw.refused.empty() && std::binary_search(raw.refused.begin(), raw.refused.end(), pos);
}

std::optional<RawState::Decoded> frame_output(const RawState& raw, const FrameHeader& h) {
  if (h.length == 0) return std::nullopt;
  if (raw.kind == RawStream::Mpeg) return RawState::Decoded{h.key, h.rate, h.samples};
  if (h.lead < 0) return std::nullopt;
  const auto lead = static_cast<unsigned>(h.lead);
  for (const auto& k : raw.decoded)
    if (k.key == h.key) {
      // Two 64-bit words cover leads 0 to 127: lead 70 is word 1, bit 6.
      if ((k.leads[lead >> 6] >> (lead & 63) & 1) == 0) return std::nullopt;
      return k;
    }
  return std::nullopt;
}

void note_sent(RawState& raw, const AVPacket* pkt) {
  const auto size = static_cast<std::size_t>(pkt->size);
  raw.sent = frame_header(raw.kind, pkt->data, size);
  // Outcomes are filed only for a packet that is exactly one frame at a known offset.
  raw.sent_whole = raw.sent.length != 0 && raw.sent.length == size && pkt->pos >= 0;
  raw.sent_pos = pkt->pos;
}

void note_refused(RawState& raw) {
  if (!raw.sent_whole || raw.refused.size() >= kMaxRefused) return;
  // Inserting at the lower bound keeps the list sorted for the binary search in refused(), and a
  // frame refused again is not added twice.
  const auto it = std::lower_bound(raw.refused.begin(), raw.refused.end(), raw.sent_pos);
  if (it == raw.refused.end() || *it != raw.sent_pos) raw.refused.insert(it, raw.sent_pos);
}

void note_decoded(RawState& raw, std::uint32_t rate, std::uint64_t frames) {
  if (raw.kind != RawStream::Adts || !raw.sent_whole || raw.sent.lead < 0) return;
  auto it = std::find_if(raw.decoded.begin(), raw.decoded.end(),
                         [&](const RawState::Decoded& k) { return k.key == raw.sent.key; });
  // insert returns an iterator to the new entry, valid even if the vector reallocated.
  if (it == raw.decoded.end()) it = raw.decoded.insert(raw.decoded.end(), RawState::Decoded{raw.sent.key});
  it->rate = rate;
  it->frames = frames;
  const auto lead = static_cast<unsigned>(raw.sent.lead);
  it->leads[lead >> 6] |= std::uint64_t{1} << (lead & 63);
}

Trim packet_trim(const AVPacket* pkt) {
  Trim t;
  std::size_t size = 0;
  if (const std::uint8_t* p = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
      p != nullptr && size >= 10) {
    // The value is unsigned, so a given skip, even 0, never collides with -1.
    t.skip = le32(p);
    t.discard = le32(p + 4);
  }
  return t;
}

StreamClock clock_now(const AudioSource::Decoder& d) {
  if (!d.rate.active()) return StreamClock{d.next_pos, 0, 0};
  return StreamClock{d.rate.first(), d.rate.from(), d.rate.input_index()};
}

void note_read(AudioSource::Decoder& d, const SourceDescription& desc, const AVPacket* pkt) {
  RawState& raw = *d.raw;
  // The first packets of a stream with an encoder delay carry frames the decoder drops: a seek from one of
  // them would keep those, so none is noted before a point's spacing (a second) anyway.
  if (!landable(raw, pkt) || packet_trim(pkt).skip >= 0) return;
  // The whole clock is kept because landing inside a stretch restarts the converter from its rate
  // and input index.
  const StreamClock c = clock_now(d);
  raw.index.note(SeekIndex::Point{pkt->pos, pkt->dts, c.position(desc.sample_rate), c});
}

}  // namespace zv::audio::detail
