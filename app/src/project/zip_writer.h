// Writing a zip archive into a file its owner opened: entries one after the other, deflated or stored,
// every one dated 1980-01-01 00:00 and without extra fields (the same project gives the same bytes), the
// large-file form only for an entry that needs it. Owned by one thread (the export job's).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "app/src/core/app_error.h"
#include "app/src/project/file_copy.h"

namespace zv {

enum class ZipMethod { Stored, Deflate6 };

class ZipWriter {
 public:
  // Writes through an 8 KiB buffer at the descriptor's start; the descriptor stays the caller's.
  // Errors through apperror_from_zip.
  static AppResult<ZipWriter> open(int fd);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // an unfinished archive is closed anyway, so that nothing leaks; its file is the owner's

  // `large`: the ZIP64 form, needed above 4,294,967,294 bytes. A name that is not ASCII is marked UTF-8
  // when it is well-formed.
  AppResult<void> begin_entry(std::string_view name, ZipMethod method, bool large);
  AppResult<void> write(std::span<const std::uint8_t> bytes);
  AppResult<void> end_entry();
  // The central directory, then the buffer's last bytes to the file (not synced).
  AppResult<void> finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The open entry of a writer as a copy's destination.
class ZipEntrySink final : public ByteSink {
 public:
  explicit ZipEntrySink(ZipWriter& w) : w_(w) {}
  AppResult<void> write(std::span<const std::uint8_t> bytes) override { return w_.write(bytes); }

 private:
  ZipWriter& w_;
};

}  // namespace zv
