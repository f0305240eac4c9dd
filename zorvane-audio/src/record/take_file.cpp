/*
 * Streams interleaved float samples into a growing WAV file while tracking the frames accepted,
 * the bytes that reached the file and the frames its header declares. Samples pass through a
 * memory buffer flushed at the file offset, while headers are rewritten by position at byte 0, so
 * the two do not disturb each other. A take is created, optionally given silence, appended to,
 * then finished; one that is dropped or fails to finish is closed from the bytes on disk, not from
 * the frames accepted. Repair works apart from this, on a path, and derives the header from the
 * file's size.
 */
#include "zorvane-audio/src/record/take_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "zorvane-audio/src/wav/file_io.h"
#include "zorvane-audio/src/wav/wav_header.h"

namespace zv::audio {
namespace fs = std::filesystem;

namespace {

constexpr wav::Layout take_layout(uint16_t channels, uint32_t rate) {
  return wav::Layout{rate, channels, 4, wav::Encoding::Float, true, false};
}
static_assert(kTakeHeaderBytes == wav::header_size(take_layout(1, 48000)));

// The takes of earlier versions: format tag 3 with its extension size, then a `fact` chunk (58 bytes).
constexpr wav::Layout earlier_take_layout(uint16_t channels, uint32_t rate) {
  return wav::Layout{rate, channels, 4, wav::Encoding::Float, false, true};
}
static_assert(wav::header_size(earlier_take_layout(1, 48000)) == 58);

// The largest header of the two.
constexpr std::size_t kLargestHeader = kTakeHeaderBytes;

std::string sys_text(int err) {
  return os_error_detail(err);
}

zv::Err<AudioError> write_failed(const std::string& text) {
  return audio_err("record.writeFailed", text);
}

}  // namespace

std::array<uint8_t, kTakeHeaderBytes> take_header(uint16_t channels, uint32_t rate, uint32_t data_bytes) {
  std::array<uint8_t, kTakeHeaderBytes> h{};
  wav::header_write(take_layout(channels, rate), data_bytes, h.data());
  return h;
}

namespace {

// Whether `head` is the header of a take in `layout`'s shape, whatever sizes it holds.
bool is_take_header(const uint8_t* head, std::size_t have, const wav::Layout& layout) {
  const std::size_t n = wav::header_size(layout);
  if (have < n) return false;
  uint8_t want[kLargestHeader];
  // The template has zero sizes but the file's own channels and rate, so the fields derived from
  // those must agree too.
  wav::header_write(layout, 0, want);
  for (std::size_t i = 0; i < n; ++i) {
    // Skips the RIFF size at bytes 4 to 7 and the data size in the last four; in the 58-byte
    // layout the frame count at bytes 46 to 49 is skipped as well.
    const bool size_field = (i >= 4 && i < 8) || i >= n - 4 ||
                            (layout.fact && i >= n - 12 && i < n - 8);  // the fact chunk's frame count
    if (!size_field && head[i] != want[i]) return false;
  }
  return true;
}

}  // namespace

AudioResult<uint64_t> take_file_repair(const fs::path& path) {
  // Never through a link, never blocking on something that is not a file.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return write_failed(sys_text(errno) + " : " + path.string());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return write_failed(sys_text(errno));
  if (!S_ISREG(st.st_mode)) return audio_err("record.notATake", path.string());

  uint8_t head[kLargestHeader];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  const std::size_t read = got > 0 ? static_cast<std::size_t>(got) : 0;
  // Both layouts keep the channel count at byte 22 and the rate at byte 24, so they can be read
  // before the layout is known. A failed or short read leaves zeros, which the next check refuses.
  const uint16_t channels = read >= 24 ? wav::get_u16(head + 22) : 0;
  const uint32_t rate = read >= 28 ? wav::get_u32(head + 24) : 0;
  if (channels < 1 || channels > 2 || rate == 0) return audio_err("record.notATake", path.string());
  std::optional<wav::Layout> layout;
  for (const wav::Layout l : {take_layout(channels, rate), earlier_take_layout(channels, rate)})
    if (!layout && is_take_header(head, read, l)) layout = l;
  if (!layout) return audio_err("record.notATake", path.string());

  const uint64_t header = wav::header_size(*layout);
  const uint64_t frame_bytes = uint64_t{channels} * 4;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Whole frames only: a stereo file with 4005 bytes after its header gives 4005 / 8 = 500 frames,
  // so 4000 bytes of data, and the last 5 are cut.
  const uint64_t frames =
      std::min((size > header ? size - header : 0) / frame_bytes, kTakeDataLimit / frame_bytes);
  const uint64_t data = frames * frame_bytes;
  // Cutting comes before the header is written, so a failed cut leaves the old header in place.
  if (size != header + data && ::ftruncate(fd, static_cast<off_t>(header + data)) != 0)
    return write_failed(sys_text(errno));
  uint8_t fixed[kLargestHeader];
  wav::header_write(*layout, static_cast<uint32_t>(data), fixed);
  int err = 0;
  if (wav::pwrite_all(fd, fixed, header, 0, err) != header) return write_failed(sys_text(err));
  if (::fsync(fd) != 0) return write_failed(sys_text(errno));
  return frames;
}

AudioResult<TakeFile> TakeFile::create(const fs::path& path, uint32_t rate, std::vector<uint16_t> sources) {
  if (sources.empty() || sources.size() > 2) return audio_err("record.invalid");
  TakeFile t;
  t.sources_ = std::move(sources);
  t.rate_ = rate;
  // The division rounds down, so a take at its limit still ends on a whole frame.
  t.max_frames_ = kTakeDataLimit / (t.sources_.size() * 4);
  // Never truncate or replace: a taken name gets a numbered sibling, "<stem> (2)" up to "<stem> (9998)".
  fs::path candidate;
  const int fd = wav::open_exclusive(
      [&path](int attempt) {
        if (attempt == 0) return path;
        return path.parent_path() /
               (path.stem().string() + " (" + std::to_string(attempt + 1) + ")" + path.extension().string());
      },
      9998, 0644, candidate);
  if (fd < 0) return write_failed(sys_text(errno) + " : " + candidate.string());
  t.fd_ = fd;
  t.path_ = candidate;
  t.buffer_.reserve(kTakeBufferBytes);
  // Declares no data yet; header_frames_ starts at 0 to match.
  const auto header = take_header(t.channels(), rate, 0);
  int err = 0;
  t.disk_bytes_ = wav::write_all(fd, header.data(), header.size(), err);
  if (t.disk_bytes_ != header.size()) {
    ::close(fd);
    ::unlink(candidate.c_str());
    // Keeps the destructor of t from closing and unlinking again.
    t.fd_ = -1;
    return write_failed(sys_text(err));
  }
  return t;
}

// The source gives up its descriptor, so its destructor finds nothing to close and cannot cut or
// delete the file now owned here.
TakeFile::TakeFile(TakeFile&& o) noexcept
    : path_(std::move(o.path_)),
      sources_(std::move(o.sources_)),
      rate_(o.rate_),
      fd_(std::exchange(o.fd_, -1)),
      buffer_(std::move(o.buffer_)),
      disk_bytes_(o.disk_bytes_),
      frames_(o.frames_),
      silence_frames_(o.silence_frames_),
      header_frames_(o.header_frames_),
      max_frames_(o.max_frames_),
      error_(std::move(o.error_)) {}

TakeFile& TakeFile::operator=(TakeFile&& o) noexcept {
  if (this != &o) {
    // Must run before the fields are replaced: it needs this take's own path, counts and buffer.
    close_as_is();
    path_ = std::move(o.path_);
    sources_ = std::move(o.sources_);
    rate_ = o.rate_;
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
    disk_bytes_ = o.disk_bytes_;
    frames_ = o.frames_;
    silence_frames_ = o.silence_frames_;
    header_frames_ = o.header_frames_;
    max_frames_ = o.max_frames_;
    error_ = std::move(o.error_);
  }
  return *this;
}

TakeFile::~TakeFile() {
  close_as_is();
}

bool TakeFile::flush_buffer() noexcept {
  if (buffer_.empty()) return true;
  int err = 0;
  const std::size_t done = wav::write_all(fd_, buffer_.data(), buffer_.size(), err);
  disk_bytes_ += done;
  if (done != buffer_.size()) {
    // Drops just the bytes that were written, so another flush resumes at the next byte instead of
    // repeating some.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
    error_ = sys_text(err);
    return false;
  }
  buffer_.clear();
  return true;
}

uint64_t TakeFile::frames_on_disk() const noexcept {
  const uint64_t frame_bytes = uint64_t{channels()} * 4;
  // A partial last frame is not counted, and the comparison keeps the unsigned subtraction from
  // wrapping.
  return disk_bytes_ > kTakeHeaderBytes ? (disk_bytes_ - kTakeHeaderBytes) / frame_bytes : 0;
}

bool TakeFile::rewrite_header(uint64_t frames) noexcept {
  const uint64_t d = frames * channels() * 4;
  const auto header = take_header(channels(), rate_, static_cast<uint32_t>(std::min(d, kTakeDataLimit)));
  int err = 0;
  // A positional write leaves the file offset at the end of the audio, where the next flush
  // continues.
  if (wav::pwrite_all(fd_, header.data(), header.size(), 0, err) == header.size()) {
    header_frames_ = frames;
    return true;
  }
  error_ = sys_text(err);
  return false;
}

bool TakeFile::refresh_header() noexcept {
  // The flush comes first so that the header counts the frames that were still buffered.
  return flush_buffer() && rewrite_header(frames_on_disk());
}

AudioResult<void> TakeFile::add_leading_silence(uint64_t frames) {
  if (frames == 0) return zv::Ok{};
  // Compares with the room left rather than adding first, so a huge count cannot wrap past the
  // limit.
  if (frames > max_frames_ - frames_) return audio_err("export.tooLarge", std::to_string(frames_ + frames));
  if (!flush_buffer()) return write_failed(error_);
  const uint64_t size = disk_bytes_ + frames * channels() * 4;
  // Extending a file does not move its offset; without the seek, the next flush would overwrite
  // the silence. For 576 stereo frames after a bare header the size becomes 68 + 576 * 8 = 4676,
  // and the gap reads as zeros, which are 0.0 in float.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, 0, SEEK_END) < 0)
    return write_failed(sys_text(errno));
  disk_bytes_ = size;
  frames_ += frames;
  silence_frames_ += frames;
  return zv::Ok{};
}

AudioResult<void> TakeFile::append(std::span<const float> input, uint16_t input_channels) {
  if (fd_ < 0) return write_failed(error_.empty() ? "fichier fermé" : error_);
  const std::size_t in_ch = std::max<uint16_t>(input_channels, 1);
  // Samples after the last whole input frame are ignored.
  const uint64_t avail = input.size() / in_ch;
  const uint64_t n = std::min(avail, max_frames_ - frames_);
  const std::size_t ch = sources_.size();
  for (uint64_t f = 0; f < n; ++f) {
    const float* frame = input.data() + f * in_ch;
    for (std::size_t c = 0; c < ch; ++c) {
      const uint16_t src = sources_[c];
      // A source channel the input does not have is recorded as silence.
      const float v = src < in_ch ? frame[src] : 0.0f;
      uint8_t b[4];
      std::memcpy(b, &v, 4);  // little-endian host
      buffer_.insert(buffer_.end(), b, b + 4);
    }
    // Flushes when another frame would not fit, so the buffer goes out on a frame boundary: 8192
    // bytes are 2048 mono or 1024 stereo frames.
    if (buffer_.size() + ch * 4 > kTakeBufferBytes) {
      if (!flush_buffer()) {
        // Counts the frames taken so far, this one included, because the addition after the loop
        // is skipped.
        frames_ += f + 1;
        return write_failed(error_);
      }
    }
  }
  frames_ += n;
  // Half a second of input at most is ever missing from the header: what a kill mid-take loses to a
  // reader that trusts it (the file itself keeps every byte written).
  if (frames_ - header_frames_ >= std::max<uint32_t>(rate_ / 2, 1) && !refresh_header())
    return write_failed(error_);
  // Reported after the frames that fit were counted; the detail is the length the take would have
  // needed.
  if (n < avail) return audio_err("export.tooLarge", std::to_string(frames_ + (avail - n)));
  return zv::Ok{};
}

AudioResult<fs::path> TakeFile::finish() {
  if (fd_ < 0) return write_failed(error_.empty() ? "fichier fermé" : error_);
  // The order matters: the header may claim all of frames_ only once the flush has succeeded, and
  // the sync then covers both.
  if (!flush_buffer() || !rewrite_header(frames_) || ::fsync(fd_) != 0) {
    if (error_.empty()) error_ = sys_text(errno);
    // Copied because closing may put a later failure in error_ and hide the first one.
    const std::string text = error_;
    close_as_is();
    return write_failed(text);
  }
  // Gives up the descriptor before closing, so the destructor does not close it again even if
  // close reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return write_failed(sys_text(errno));
  return path_;
}

void TakeFile::close_as_is() noexcept {
  if (fd_ < 0) return;
  (void)flush_buffer();
  const uint64_t frames = frames_on_disk();
  // With 576 frames of leading silence, 576 or fewer frames on disk mean no recorded frame
  // arrived, while 577 keep the file.
  if (frames <= silence_frames_) {
    // Nothing recorded reached the file: it is of no use to anyone.
    ::close(std::exchange(fd_, -1));
    ::unlink(path_.c_str());
    return;
  }
  // Shrinking never needs space, so this works on a full disk; it drops a partial last frame.
  (void)::ftruncate(fd_, static_cast<off_t>(kTakeHeaderBytes + frames * channels() * 4));
  // Brings both counts down to what the cut file holds, dropping frames that stayed in the buffer.
  disk_bytes_ = kTakeHeaderBytes + frames * channels() * 4;
  frames_ = frames;
  (void)rewrite_header(frames);
  (void)::fsync(fd_);
  ::close(std::exchange(fd_, -1));
}

}  // namespace zv::audio
