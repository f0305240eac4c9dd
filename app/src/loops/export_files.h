// Where exported slices land: the user's folder, where a file is never replaced. Each file is written
// complete under a temporary name of its own (created exclusively), then given the first free name of
// "N.wav", "N (2).wav", ... by a rename that refuses to replace, so that a file the user has (or creates
// meanwhile) under one of these names, or under a ".part" name, is never touched. One job's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "app/src/core/app_error.h"

namespace zv {

class ExportFolder {
 public:
  explicit ExportFolder(std::filesystem::path dest) : dest_(std::move(dest)) {}

  // Writes the bytes under the sanitised wished name (numbered when taken) and answers the path.
  // "export.writeFailed" {detail}; nothing of the attempt is left behind then.
  AppResult<std::filesystem::path> place(const std::string& wished_name, std::span<const std::uint8_t> bytes);

  // Makes the names of the files placed so far durable.
  void sync() const;

 private:
  std::filesystem::path dest_;
  std::set<std::filesystem::path> written_;
};

}  // namespace zv
