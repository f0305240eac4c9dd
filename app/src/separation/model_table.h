// The separation models: the built-in table of the three Demucs models (repository, revision, weight
// files with their sizes and digests, the description file, stems, cost and quality class) and where
// their files are fetched. Production digests are build options; a test-hook build switches to the
// loopback hub and the test models' table when ZORVANE_TEST_MODEL_HUB is set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/error/app_error.h"

namespace zv {

enum class ModelQuality { Standard, High, SixStems };
const char* model_quality_name(ModelQuality q);

struct ModelFile {
  std::string name;    // 8 lower-case hex digits: the file is <name>.safetensors
  std::string sha256;  // 64 lower-case hex digits; empty where the build has no published digest
  std::uint64_t size = 0;
};

struct SeparationModel {
  std::string id;
  std::string repository;  // "<publisher>/<name>"
  std::string revision;
  std::vector<ModelFile> files;
  std::string yaml;
  std::vector<std::string> stems;
  std::uint8_t speed = 1;
  ModelQuality quality = ModelQuality::Standard;
};

// The table in force, always the three rows in order.
std::span<const SeparationModel> separation_models();
// The row whose id is exactly `id`; "ai.unknownModel" {"model"} otherwise.
AppResult<const SeparationModel*> separation_model_info(std::string_view id);

// The hub's base address, without a trailing "/".
std::string model_hub_base();
// <base>/<repository>/resolve/<revision>/<name>.safetensors
std::string model_file_url(const SeparationModel& m, const ModelFile& f);

// True for a digest of the published form; a file without one is never fetched.
bool model_digest_known(const ModelFile& f);

}  // namespace zv
