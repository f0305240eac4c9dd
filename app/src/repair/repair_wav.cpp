/*
 * Streams stereo 32-bit float samples into a WAV file whose length is not known at the start. The
 * writer begins with a header for zero data bytes, gathers small writes in a buffer and counts the
 * data. repair_wav_finish must come last: it flushes the rest, rewrites the header with the real
 * size and closes the sink.
 */
#include "app/src/repair/repair_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include "zorvane-audio/src/render/wav_export.h"
#include "zorvane-base/src/file/file_write.h"

namespace zv {
namespace {

// Written back to disk while the job goes on: the final sync then finds little left to do instead of
// stalling the job for the whole file.
constexpr std::uint64_t kWritebackBytes = 16u << 20;

// Owns the descriptor, with -1 meaning it has been closed. Offsets for the write-back start at 0,
// so the sink expects a new, empty file.
class FileSink final : public WavSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  // Finds an open descriptor only when close was not called, as when a job gives up; the file is
  // then closed without a sync.
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  AppResult<void> write(std::span<const std::uint8_t> bytes) override {
    ZV_TRY(write_all(fd_, bytes));
    pending_ += bytes.size();
    if (pending_ >= kWritebackBytes) {
      // Only starts the write-back; its failures come out at the final fsync.
      (void)::sync_file_range(fd_, static_cast<off_t>(synced_), static_cast<off_t>(pending_),
                              SYNC_FILE_RANGE_WRITE);
      synced_ += pending_;
      pending_ = 0;
    }
    return Ok{};
  }
  AppResult<void> rewrite_start(std::span<const std::uint8_t> header) override {
    // Leaves the file position just after the header, so no further samples may be written after
    // this call.
    if (::lseek(fd_, 0, SEEK_SET) != 0) return Err{apperror_from_errno(errno)};
    return write_all(fd_, header);
  }
  AppResult<void> close() override {
    const int fd = fd_;
    // Cleared before anything can fail, so the destructor cannot close the same descriptor again.
    fd_ = -1;
    if (::fsync(fd) != 0) {
      // Saved because the close that follows may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Err{apperror_from_errno(e)};
    }
    // On Linux the descriptor is released even when close reports EINTR, and the data is already
    // synced, so this counts as success.
    if (::close(fd) != 0 && errno != EINTR) return Err{apperror_from_errno(errno)};
    return Ok{};
  }

 private:
  int fd_;
  std::uint64_t synced_ = 0;   // bytes whose write-back was started
  std::uint64_t pending_ = 0;  // written since
};

std::vector<std::uint8_t> header_for(std::uint32_t rate, std::uint64_t data_bytes) {
  return audio::wav_header_stereo(rate, audio::ExportFormat::Float32, static_cast<std::uint32_t>(data_bytes));
}

}  // namespace

RepairWavWriter::RepairWavWriter(std::unique_ptr<WavSink> sink, std::uint32_t sample_rate)
    : sink_(std::move(sink)), rate_(sample_rate), buffer_(new std::uint8_t[kBufferBytes]) {
  // The placeholder takes up the header's space at the front of the file. It is not added to
  // written_, which counts sample data only.
  const auto header = header_for(rate_, 0);
  std::memcpy(buffer_.get(), header.data(), header.size());
  used_ = header.size();
}

AppResult<void> RepairWavWriter::flush() {
  if (used_ == 0) return Ok{};
  const std::size_t n = used_;
  // Reset before the write, so a failed block is not sent a second time by a later flush.
  used_ = 0;
  return sink_->write(std::span<const std::uint8_t>(buffer_.get(), n));
}

AppResult<RepairWavWriter> repair_wav_create(const std::filesystem::path& path, std::uint32_t sample_rate) {
  auto folder = OpenFolder::open(path.parent_path());
  if (!folder.ok()) return Err{apperror_from_io(folder.error())};
  return repair_wav_create(folder.value(), path.filename(), sample_rate);
}

AppResult<RepairWavWriter> repair_wav_create(const OpenFolder& folder, const std::filesystem::path& name,
                                             std::uint32_t sample_rate) {
  // Opened relative to the held folder, so a rename of that folder does not matter. O_NOFOLLOW
  // makes a symbolic link under this name an error.
  const int fd =
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Err{apperror_from_errno(errno)};
  return RepairWavWriter(std::make_unique<FileSink>(fd), sample_rate);
}

AppResult<void> repair_wav_write_bytes(RepairWavWriter& w, std::span<const std::uint8_t> bytes) {
  if (w.written_ + bytes.size() > audio::kWavBytesLimit) {
    // Refused before the bytes go anywhere: the job learns at this write, not after the whole file.
    return Err{
        apperror_add_param_u64(app_error_new("export.tooLarge"), "frames", (w.written_ + bytes.size()) / 8)};
  }
  w.written_ += bytes.size();
  if (bytes.size() >= RepairWavWriter::kBufferBytes) {
    // Large blocks go straight through once what is buffered is out.
    ZV_TRY(w.flush());
    return w.sink_->write(bytes);
  }
  std::size_t at = 0;
  // With room for 4 bytes and 10 arriving, 4 are copied, the buffer is flushed and 6 follow. A
  // full buffer is flushed at once, so there is room at the start of each round.
  while (at < bytes.size()) {
    const std::size_t n = std::min(bytes.size() - at, RepairWavWriter::kBufferBytes - w.used_);
    std::memcpy(w.buffer_.get() + w.used_, bytes.data() + at, n);
    w.used_ += n;
    at += n;
    if (w.used_ == RepairWavWriter::kBufferBytes) ZV_TRY(w.flush());
  }
  return Ok{};
}

AppResult<void> repair_wav_write(RepairWavWriter& w, std::span<const float> samples) {
  if constexpr (std::endian::native == std::endian::little) {
    return repair_wav_write_bytes(
        w, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                         samples.size_bytes()));
  } else {
    // WAV stores samples little-endian, so the bytes are laid out by hand: 1.0f, 0x3f800000,
    // becomes 00 00 80 3f.
    std::vector<std::uint8_t> le(samples.size_bytes());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto u = std::bit_cast<std::uint32_t>(samples[i]);
      for (int b = 0; b < 4; ++b) le[i * 4 + b] = static_cast<std::uint8_t>(u >> (8 * b));
    }
    return repair_wav_write_bytes(w, le);
  }
}

AppResult<void> repair_wav_finish(RepairWavWriter&& w) {
  RepairWavWriter owned = std::move(w);
  // Run as a lambda so that an early return from ZV_TRY leaves only this block and the sink is
  // still closed below.
  auto done = [&]() -> AppResult<void> {
    ZV_TRY(owned.flush());
    const auto header = header_for(owned.rate_, owned.written_);
    ZV_TRY(owned.sink_->rewrite_start(header));
    return Ok{};
  }();
  auto closed = owned.sink_->close();
  // The earlier error wins over one from closing, as it is nearer the cause.
  if (!done.ok()) return done;
  return closed;
}

}  // namespace zv
