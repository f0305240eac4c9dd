// Private to the source folder: what a source of raw MPEG audio or ADTS learns of its file for seeking.
// The demuxer's timestamps of these streams count packets, not decoded frames (a packet of stray bytes
// decodes to nothing while the clock runs on), and its index holds only the packets it met since it was
// opened. So a seek starts from a place noted while reading (the stream's first packet at least) and walks
// forward as a straight read would place the frames (stream_clock.h): a whole frame by its header, from
// the file's bytes where a run of them allows (frame_scan.h), anything else by decoding it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zorvane-audio/src/source/frame_header.h"
#include "zorvane-audio/src/source/frame_scan.h"
#include "zorvane-audio/src/source/info_tag.h"
#include "zorvane-audio/src/source/seek_index.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace zv::audio::detail {

struct RawState {
  RawStream kind = RawStream::Mpeg;
  std::optional<SeekIndex::Point> start;  // the first packet
  SeekIndex index;
  std::optional<PaddingCut> padding;  // MPEG: where the demuxer trims the encoder's padding
  // ADTS: what a frame of each key decodes to (a decoder that doubles the rate with SBR gives twice the
  // frames its header counts), learned from the frames decoded, and how such frames were seen to start
  // (a bit per FrameHeader::lead): a frame that starts otherwise is decoded to learn whether it gives any.
  struct Decoded {
    std::uint32_t key = 0, rate = 0;
    std::uint64_t frames = 0;
    std::uint64_t leads[2] = {0, 0};
  };
  std::vector<Decoded> decoded;
  // Whole frames the decoder refused, by offset (sorted, bounded): counting them by their header would
  // place what follows them wrong.
  std::vector<std::int64_t> refused;
  // The packet last given to the decoder: its audio is what comes out next.
  FrameHeader sent;
  std::int64_t sent_pos = -1;
  bool sent_whole = false;
  ScanWindow scan;  // the frame scan's, kept between the scans of one seek

  // Forgets what was learned of a file that is no longer the one it was learned in.
  void forget();
};

// A whole frame the demuxer can be put on again: a whole frame at a file offset, with a timestamp.
bool landable(const RawState& raw, const AVPacket* pkt);
bool refused(const RawState& raw, std::int64_t pos);
// Frames (and their rate) that a whole frame decodes to, when known without decoding it.
std::optional<RawState::Decoded> frame_output(const RawState& raw, const FrameHeader& h);
// A packet goes to the decoder.
void note_sent(RawState& raw, const AVPacket* pkt);
// The decoder refused the packet last given to it.
void note_refused(RawState& raw);
// The decoder gave `frames` frames at `rate` for the packet last given to it.
void note_decoded(RawState& raw, std::uint32_t rate, std::uint64_t frames);

// The skip and discard of a packet's side data (the encoder's delay and padding the demuxer trims).
struct Trim {
  std::int64_t skip = -1;  // -1: none given
  std::int64_t discard = 0;
};
Trim packet_trim(const AVPacket* pkt);

}  // namespace zv::audio::detail
