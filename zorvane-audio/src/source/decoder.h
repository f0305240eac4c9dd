// Private to the source folder: the decoding state behind an AudioSource, shared by the reading and the
// two ways of seeking (the demuxer's own seek, and walking the frames of raw streams from a noted place).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-audio/src/source/av_input.h"
#include "zorvane-audio/src/source/rate_change.h"
#include "zorvane-audio/src/source/raw_stream.h"
#include "zorvane-audio/src/source/stream_clock.h"

namespace zv::audio {

inline constexpr std::uint64_t kSeekPreroll = 8192;
// MP3 frames borrow bits from up to 511 bytes of earlier frames; at low VBR rates that history reaches
// back far enough that 8192 frames of pre-roll still decode differently from a sequential pass.
inline constexpr std::uint64_t kMp3SeekPreroll = 32768;

namespace detail {
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
}  // namespace detail

struct AudioSource::Decoder {
  std::unique_ptr<detail::AvInput> in;
  std::unique_ptr<AVPacket, detail::PacketDeleter> pkt{av_packet_alloc()};
  std::unique_ptr<AVFrame, detail::FrameDeleter> frame{av_frame_alloc()};
  bool pending = false;   // `pkt` holds the next packet of our stream to decode (read while seeking)
  bool draining = false;  // the demuxer is exhausted and the decoder is being flushed
  double frames_per_tick = 1.0;
  std::int64_t start_ticks = 0;
  std::uint64_t skip_until = 0;
  std::uint32_t bad_packets = 0;
  bool decoded_any = false;  // a frame came out: a read error from here on is a torn end, not a bad file
  bool ended = false;
  // Position of the next frame to come out, in frames of the source's rate, counted as a reading from the
  // start counts them: the positions a seek aims at are those of the decoded audio, whatever the file's
  // timestamps say.
  std::int64_t next_pos = 0;
  // The next decoded frame takes its position from its timestamp: after opening a container whose
  // timestamps count samples, and after the demuxer's own seek.
  bool anchor = true;
  // The timestamps were seen not to count the decoded frames (a chained stream, audio at another rate):
  // the demuxer's seek cannot be trusted, and a seek decodes forward from the start instead.
  bool untimed = false;
  // FFmpeg maps a time to a byte offset in ADPCM WAV files as if they had no block headers: these are
  // seeked by reading packets from the start without decoding them.
  bool scan_seek = false;
  // Raw MPEG audio and ADTS: seeked by walking their frames from places noted while reading
  // (raw_stream.h); absent for every other container.
  std::unique_ptr<detail::RawState> raw;
  detail::RateChange rate;               // audio at another rate than the source's, on its way to it
  std::vector<float> stereo, converted;  // one decoded buffer at another rate, before and after conversion
  std::int64_t packet_end = -1;          // where in the file the last packet read ends, -1 when unknown
  std::uint64_t preroll = kSeekPreroll;

  AVStream* stream() const { return in->fmt->streams[in->stream]; }
};

namespace detail {

// Every packet the demuxer hands out, before anything else looks at it.
void track_packet(AudioSource::Decoder& d, const AVPacket* pkt);
// Reads the next packet of the selected stream into d.pkt; the library's code otherwise.
int read_own_packet(AudioSource::Decoder& d);
// A fresh decoder: a seek uses it instead of a flush. Errors: "audio.seekFailed".
AudioResult<void> reset_decoder(AudioSource::Decoder& d);
// The decoder gives what it still holds, then the end.
AudioResult<void> drain(AudioSource::Decoder& d);
// Opens the file again under the same decoding state, the demuxer at the stream's start.
AudioResult<void> reopen_input(AudioSource::Decoder& d, const std::filesystem::path& path);
// Where the next packet read in order lies on the stream's clock: the frames before it have all come out
// (these decoders give a packet's audio before taking the next).
StreamClock clock_now(const AudioSource::Decoder& d);
// A raw stream's packet read in order: noted as a place to seek from when it is a whole frame whose
// first frame's place is known.
void note_read(AudioSource::Decoder& d, const SourceDescription& desc, const AVPacket* pkt);

// The seek of raw MPEG audio and ADTS (raw_seek.cpp).
AudioResult<void> seek_raw(AudioSource::Decoder& d, const SourceDescription& desc, std::uint64_t frame);

}  // namespace detail
}  // namespace zv::audio
