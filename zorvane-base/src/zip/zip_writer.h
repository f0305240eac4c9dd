// Writing a zip archive into a file its owner opened: entries one after the other, deflated or stored,
// every one dated 1980-01-01 00:00 and without extra fields (the same content gives the same bytes), the
// large-file form only for an entry that needs it. The one writer of project archives and module
// packages; owned by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "zorvane-base/src/zip/zip_error.h"

namespace zv {

enum class ZipMethod { Stored, Deflate6 };

class ZipWriter {
 public:
  // Writes through an 8 KiB buffer at the descriptor's start; the descriptor stays the caller's.
  static ZipResult<ZipWriter> open(int fd);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();  // an unfinished archive is closed anyway, so that nothing leaks; its file is the owner's

  // `large`: the ZIP64 form, needed above 4,294,967,294 bytes. A name that is not ASCII is marked UTF-8
  // when it is well-formed. `unix_mode` (0100644, 0120777 for a link): the entry is marked as made on
  // Unix with that mode, which readers restore; without it, as made on MS-DOS with none.
  ZipResult<void> begin_entry(std::string_view name, ZipMethod method, bool large,
                              std::optional<std::uint32_t> unix_mode = std::nullopt);
  ZipResult<void> write(std::span<const std::uint8_t> bytes);
  ZipResult<void> end_entry();
  // The central directory, then the buffer's last bytes to the file (not synced).
  ZipResult<void> finish();

 private:
  struct Impl;
  explicit ZipWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv
