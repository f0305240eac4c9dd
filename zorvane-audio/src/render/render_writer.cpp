/*
 * Streams a rendered stereo signal into a WAV part file in the destination's folder and gives it
 * its final name only once its contents are complete and synced. Creation buffers a header with a
 * zero data size; each block then loses its share of the leading skip, is measured, encoded and
 * passed through a small buffer to the descriptor. Finishing flushes, rewrites the header with the
 * real size, syncs, closes and places the file. The writer owns the descriptor and the part file,
 * and gives both up through discard() on failure, destruction or reassignment.
 */
#include "zorvane-audio/src/render/render_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "zorvane-audio/src/wav/file_io.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/file/place_new.h"
#include "zorvane-dsp/src/lib/levels.h"

namespace zv::audio {
namespace {

constexpr std::size_t kWriteBufferBytes = 8192;
// Holds a 2048-frame stereo block at 4 bytes per sample (2048 x 2 x 4 = 16384); a larger block
// just makes the vector grow.
constexpr std::size_t kEncodedCapacity = 16384;
// The kernel is asked to start writing out a long render every so many bytes, without waiting for it:
// the sync at its end then finds little left, instead of all of a file of up to 4 GiB.
constexpr uint64_t kWriteOutBytes = 8u << 20;

zv::Err<AudioError> write_failed(int err) {
  return audio_err("export.writeFailed", os_error_detail(err));
}

// A count short of n means failure, with the cause left in err.
AudioResult<void> write_all(int fd, const uint8_t* p, std::size_t n) {
  int err = 0;
  if (wav::write_all(fd, p, n, err) != n) return write_failed(err);
  return zv::Ok{};
}

}  // namespace

RenderWriter::RenderWriter(RenderWriter&& o) noexcept
    : data_limit(o.data_limit),
      fd_(o.fd_),
      folder_(std::move(o.folder_)),
      dest_(std::move(o.dest_)),
      next_free_(std::move(o.next_free_)),
      part_(std::move(o.part_)),
      rate_(o.rate_),
      format_(o.format_),
      dither_(o.dither_),
      result_(o.result_),
      encoded_(std::move(o.encoded_)),
      buffer_(std::move(o.buffer_)),
      buffered_(o.buffered_),
      handed_(o.handed_),
      written_out_(o.written_out_) {
  // Ownership moves with the descriptor and the part name: with both reset, the source's
  // destructor neither closes the file nor deletes the part now being written here.
  o.fd_ = -1;
  o.part_.clear();
}

RenderWriter& RenderWriter::operator=(RenderWriter&& o) noexcept {
  if (this != &o) {
    // The render this writer held so far is abandoned: its descriptor is closed and its part file
    // deleted before the members are overwritten.
    discard();
    data_limit = o.data_limit;
    fd_ = o.fd_;
    folder_ = std::move(o.folder_);
    dest_ = std::move(o.dest_);
    next_free_ = std::move(o.next_free_);
    part_ = std::move(o.part_);
    rate_ = o.rate_;
    format_ = o.format_;
    dither_ = o.dither_;
    result_ = o.result_;
    encoded_ = std::move(o.encoded_);
    buffer_ = std::move(o.buffer_);
    buffered_ = o.buffered_;
    handed_ = o.handed_;
    written_out_ = o.written_out_;
    o.fd_ = -1;
    o.part_.clear();
  }
  return *this;
}

RenderWriter::~RenderWriter() {
  discard();
}

// Safe to repeat: the descriptor becomes -1 and the part name empty, so a second call does
// nothing. After a successful finish both are already so, and the placed file stays.
void RenderWriter::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Through the folder's descriptor: found wherever the folder went since.
  if (!part_.empty() && folder_) folder_->remove(part_.filename());
  part_.clear();
}

AudioResult<void> RenderWriter::flush() {
  if (buffered_ == 0) return zv::Ok{};
  auto r = write_all(fd_, buffer_.data(), buffered_);
  if (r.ok()) handed(buffered_);
  // Emptied even when the write failed: part of the bytes may already be in the file, and a retry
  // would write them twice.
  buffered_ = 0;
  return r;
}

// Counts bytes that reached the descriptor, not those still buffered; written_out_ marks where the
// next write-out range starts.
void RenderWriter::handed(std::size_t n) noexcept {
  handed_ += n;
  if (handed_ - written_out_ < kWriteOutBytes) return;
  // Only a hint: a failure here shows, if it matters, at the sync of the finish.
  (void)::sync_file_range(fd_, static_cast<off64_t>(written_out_),
                          static_cast<off64_t>(handed_ - written_out_), SYNC_FILE_RANGE_WRITE);
  written_out_ = handed_;
}

AudioResult<void> RenderWriter::put(const uint8_t* data, std::size_t n) {
  // With 8000 bytes buffered, 500 more exceed 8192, so the 8000 go out first and the 500 start the
  // buffer afresh. Flushing before a direct write keeps the bytes in order.
  if (buffered_ + n > buffer_.size()) {
    ZV_TRY(flush());
    // Larger than the whole buffer: straight to the file.
    if (n >= buffer_.size()) {
      ZV_TRY(write_all(fd_, data, n));
      handed(n);
      return zv::Ok{};
    }
  }
  std::copy(data, data + n, buffer_.data() + buffered_);
  buffered_ += n;
  return zv::Ok{};
}

AudioResult<RenderWriter> render_writer_create(
    const std::filesystem::path& dest, uint32_t rate, ExportFormat format,
    const std::function<void(const std::filesystem::path&)>& before_create) {
  auto folder = OpenFolder::open(dest.parent_path());
  if (!folder.ok()) return audio_err("export.writeFailed", folder.error().text());
  return render_writer_create(RenderDest{folder.value(), dest.filename()}, rate, format, before_create);
}

AudioResult<RenderWriter> render_writer_create(
    const RenderDest& dest, uint32_t rate, ExportFormat format,
    const std::function<void(const std::filesystem::path&)>& before_create) {
  RenderWriter w;
  // The writer holds its own duplicate because the caller's folder may go first: the path overload
  // passes a temporary RenderDest.
  auto own = dest.folder.duplicate();
  if (!own.ok()) return audio_err("export.writeFailed", own.error().text());
  w.folder_.emplace(std::move(own).value());
  w.dest_ = dest.name;
  w.next_free_ = dest.next_free;
  w.rate_ = rate;
  w.format_ = format;
  // Keeps header plus samples within 32 bits, so the cast of the data size in finish() cannot
  // truncate.
  w.data_limit = uint64_t{0xFFFFFFFFu} - wav_header_size(format);
  w.encoded_.reserve(kEncodedCapacity);
  w.buffer_.assign(kWriteBufferBytes, 0);

  // A name of its own per render: two renders to one destination must never write the same part file.
  std::random_device rd;
  int fd = -1;
  // Only a name already taken leads to another tag; any other error, or the 32nd collision, ends
  // the attempt.
  for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(rd()));
    const std::filesystem::path name = sibling_with_tail(dest.name, std::string(".") + tag + ".part");
    w.part_ = w.folder_->path_of(name);
    if (before_create) before_create(w.part_);
    auto made = w.folder_->create_file(name, 0666);
    if (made.ok()) {
      fd = made.value();
    } else if (made.error().os_code != EEXIST || attempt == 31) {
      // The file of that name, if there is one, is not ours: clearing the name keeps the
      // destructor from deleting it.
      w.part_.clear();
      return audio_err("export.writeFailed", made.error().text());
    }
  }
  w.fd_ = fd;

  // The final size is unknown yet, so a zero holds its place until finish() overwrites these
  // bytes.
  const std::vector<uint8_t> header = wav_header_stereo(rate, format, 0);
  ZV_TRY(w.put(header.data(), header.size()));
  return w;
}

AudioResult<std::size_t> render_write_block(RenderWriter& w, std::span<const float> block, uint64_t& skip) {
  const std::size_t frames = block.size() / 2;
  // With a skip of 3000 and blocks of 2048 frames, the first block is dropped whole, leaving 952;
  // the second loses 952 and keeps 1096.
  const std::size_t d = static_cast<std::size_t>(std::min<uint64_t>(skip, frames));
  skip -= d;
  const std::span<const float> kept = block.subspan(2 * d, 2 * (frames - d));

  RenderFileResult& r = w.result_;
  const float peak = dsp::buffer_peak(kept);
  if (peak > r.peak) r.peak = peak;
  uint64_t clipped = 0;
  for (const float x : kept) clipped += std::fabs(x) > 1.0f;  // a NaN compares false
  r.clipped += clipped;
  r.frames += frames - d;
  // Checked in 64 bits and before encoding, so no byte of the block that crosses the limit is
  // written.
  const uint64_t bytes = uint64_t{export_bytes_per_sample(w.format_)} * 2 * r.frames;
  if (bytes > w.data_limit) return audio_err("export.tooLarge", std::to_string(r.frames));

  w.encoded_.resize(kept.size() * export_bytes_per_sample(w.format_));
  encode_samples(w.format_, kept, w.dither_, w.encoded_.data());
  ZV_TRY(w.put(w.encoded_.data(), w.encoded_.size()));
  return frames - d;
}

AudioResult<RenderFileResult> render_writer_finish(RenderWriter& w) {
  auto r = w.finish();
  // Removes the part at once instead of waiting for the writer's destruction.
  if (!r.ok()) w.discard();
  return r;
}

AudioResult<RenderFileResult> RenderWriter::finish() {
  RenderWriter& w = *this;
  // Also the answer to a second finish, since the first one gives up the descriptor.
  if (w.fd_ < 0) return audio_err("export.writeFailed", "fichier déjà fermé");
  ZV_TRY(w.flush());
  const uint64_t bytes = uint64_t{export_bytes_per_sample(w.format_)} * 2 * w.result_.frames;
  const std::vector<uint8_t> header = wav_header_stereo(w.rate_, w.format_, static_cast<uint32_t>(bytes));
  int err = 0;
  // Written at offset 0, after the flush, so the first header is already in the file and is
  // replaced in place.
  if (wav::pwrite_all(w.fd_, header.data(), header.size(), 0, err) != header.size()) return write_failed(err);
  // The file is closed whatever happens; a part file left by a failure is removed by discard().
  const int fd = std::exchange(w.fd_, -1);
  // errno is saved before close() can change it; a sync error takes precedence over a close error.
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && synced == 0) return write_failed(errno);
  if (synced != 0) return write_failed(synced);
  const std::filesystem::path part = w.part_.filename();
  // With next_free_ set, the final name may differ from the requested one, so the result's path
  // comes from the placement.
  if (w.next_free_) {
    auto placed = place_under_free_name(*w.folder_, part, w.next_free_);
    if (!placed.ok()) {
      const auto detail = placed.error().params.find("detail");
      return audio_err("export.writeFailed", detail == placed.error().params.end() ? "" : detail->second);
    }
    w.folder_->sync();
    w.result_.path = w.folder_->path_of(placed.value().filename());
  } else {
    // A folder that cannot be synced after the rename is not a failed render: the contents are on disk.
    if (auto renamed = w.folder_->rename_over(part, w.dest_); !renamed.ok())
      return audio_err("export.writeFailed", renamed.error().text());
    w.result_.path = w.folder_->path_of(w.dest_);
  }
  w.part_.clear();  // now the destination: never deleted
  return w.result_;
}

}  // namespace zv::audio
