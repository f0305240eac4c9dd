// Archive members as the ends of a copy inside a job: the open member of a reader as its source, the open
// entry of a writer as its destination. Job thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "app/src/project/file_copy.h"
#include "zorvane-base/src/zip/zip_reader.h"
#include "zorvane-base/src/zip/zip_writer.h"

namespace zv {

class ZipEntrySource final : public ByteSource {
 public:
  explicit ZipEntrySource(ZipReader& r) : r_(r) {}
  AppResult<std::size_t> read(std::span<std::uint8_t> buf) override { return zip_lift(r_.read(buf)); }

 private:
  ZipReader& r_;
};

class ZipEntrySink final : public ByteSink {
 public:
  explicit ZipEntrySink(ZipWriter& w) : w_(w) {}
  AppResult<void> write(std::span<const std::uint8_t> bytes) override { return zip_lift(w_.write(bytes)); }

 private:
  ZipWriter& w_;
};

}  // namespace zv
