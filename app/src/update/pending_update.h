// The one downloaded and verified package waiting to be installed, as a file of the update folder that
// goes with it (PackageFile): lost, and removed, when it is replaced, taken and dropped, or when the
// program ends. The lock is held only to copy the version, replace the package or take it.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/update/package_file.h"
#include "app/src/update/release_manifest.h"

namespace zv::update {

struct PendingUpdate {
  Release release;
  std::unique_ptr<PackageFile> package;
};

class PendingUpdateSlot {
 public:
  // Downloads go into `folder`, emptied here of what an earlier run left (nothing is held at start).
  explicit PendingUpdateSlot(std::filesystem::path folder);

  const std::filesystem::path& folder() const { return folder_; }
  // update_pending_info: the held package's version, or nothing.
  std::optional<std::string> version() const;
  // Drops what was held.
  void replace(PendingUpdate update);
  // The slot is empty afterwards.
  std::optional<PendingUpdate> take();

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mu_;
  std::optional<PendingUpdate> held_;
};

}  // namespace zv::update
