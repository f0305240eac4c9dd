// The self-update's requests: the check the settings page shows, and the start of the download job.
// Command threads; the check blocks for its exchange with the endpoint.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {
class JobManager;
}

namespace zv::update {

class PendingUpdateSlot;

struct UpdateCheck {
  bool configured = false;               // an endpoint is built in
  std::string current;                   // this program's version
  std::optional<std::string> available;  // the newer release the endpoint offers
  std::optional<std::string> notes;      // its notes
  std::optional<std::string> ready;      // the version downloaded and waiting to be installed
};

// The endpoint asked for a newer release than this version: "update.failed" {detail} as
// update_find_release says.
AppResult<UpdateCheck> update_check(const PendingUpdateSlot& pending);
// {"configured", "current", "available", "notes", "ready"}, null for what is absent.
JsonValue update_check_to_json(const UpdateCheck& check);

// A download still queued or running is answered (its id) instead of a second one.
AppResult<std::int64_t> update_download_start(JobManager& jobs,
                                              const std::shared_ptr<PendingUpdateSlot>& pending);

}  // namespace zv::update
