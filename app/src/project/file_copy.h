// Copying a byte stream inside a running job (archive members to files and back), with pause, cancel
// and progress between blocks. Job thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "app/src/jobs/job_handle.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to buf.size() bytes; 0 at the end. "io.error" {detail} on failure.
  virtual AppResult<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // All of the bytes or an error.
  virtual AppResult<void> write(std::span<const std::uint8_t> bytes) = 0;
};

// A file descriptor owned by someone else.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  AppResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  int fd_;
};

class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  AppResult<void> write(std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

inline constexpr std::size_t kCopyBlockBytes = 262144;

// Per 256 KiB block: the job's checkpoint (its "jobs.cancelled" is returned at once), a read, a write,
// then `copied` (the job's running count over all its copies) grows and the progress copied / total is
// reported with no step. The bytes already written stay in the sink on failure; its owner cleans up.
AppResult<void> copy_file_with_progress(ByteSource& source, ByteSink& sink, JobHandle& job,
                                        std::uint64_t& copied, std::uint64_t total);

// Copies a whole file to a new file (created exclusively, never over an existing one) and syncs it, outside
// any job. "io.error" {detail}; on failure the new file is removed.
AppResult<void> copy_file_whole(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zv
