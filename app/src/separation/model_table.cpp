/*
 * Builds the table of separation models on first use and derives download addresses from its rows.
 * Both the span and the lookup by id read table(), which keeps its rows in function-local statics,
 * so a row pointer stays valid until the program ends. In a test-hook build, table() and
 * model_hub_base() ask test_hub() on every call, so digests, sizes and hub address switch on the
 * same condition.
 */
#include "app/src/separation/model_table.h"

#include <cstdlib>

#include "app/src/download/download.h"
#include "zorvane/test_hooks.h"

namespace zv {

#ifdef ZORVANE_TEST_HOOKS
namespace model_testing {
struct TestFile {
  const char* name;
  const char* sha256;
  std::uint64_t size;
};
// Generated at build time from the test models' table.
extern const TestFile kTestModelFiles[];
extern const std::size_t kTestModelFileCount;
}  // namespace model_testing
#endif

namespace {

const std::vector<std::string> kFour = {"drums", "bass", "other", "vocals"};
const std::vector<std::string> kSix = {"drums", "bass", "other", "vocals", "guitar", "piano"};

// The names listed under models in a description are the names in files, which also name the files
// on disk and in the address, so they change together. The four-file row's weights form an
// identity matrix: each network supplies one stem.
std::vector<SeparationModel> production_table() {
  const std::string publisher = ZORVANE_MODEL_PUBLISHER;
  return {
      {"htdemucs",
       publisher + "/HTDemucs",
       "cbc8a9b1a87023b7fd74e7b3412e6321c0eab003",
       {{"955717e8", ZV_MODEL_SHA256_955717e8, 84'025'440}},
       "models: ['955717e8']\n",
       kFour,
       1,
       ModelQuality::Standard},
      {"htdemucs_ft",
       publisher + "/HTDemucs-ft",
       "d74ac89c3a1e874fc78f152555cf4d8533f06cd4",
       {{"f7e0c4bc", ZV_MODEL_SHA256_f7e0c4bc, 84'025'440},
        {"d12395a8", ZV_MODEL_SHA256_d12395a8, 84'025'440},
        {"92cfc3b6", ZV_MODEL_SHA256_92cfc3b6, 84'025'440},
        {"04573f0d", ZV_MODEL_SHA256_04573f0d, 84'025'440}},
       "models: ['f7e0c4bc', 'd12395a8', '92cfc3b6', '04573f0d']\n"
       "weights: [\n"
       "  [1., 0., 0., 0.],\n"
       "  [0., 1., 0., 0.],\n"
       "  [0., 0., 1., 0.],\n"
       "  [0., 0., 0., 1.],\n"
       "]\n",
       kFour,
       4,
       ModelQuality::High},
      {"htdemucs_6s",
       publisher + "/HTDemucs-6s",
       "3c5ee475be622df764938de97e4281a7b07ffa58",
       {{"5c90dfd2", ZV_MODEL_SHA256_5c90dfd2, 54'885'744}},
       "models: ['5c90dfd2']\n",
       kSix,
       1,
       ModelQuality::SixStems},
  };
}

#ifdef ZORVANE_TEST_HOOKS
const char* test_hub() {
  const char* hub = std::getenv("ZORVANE_TEST_MODEL_HUB");
  // A null or a value without the loopback prefix counts as unset, so the production table and hub
  // stay in force.
  return hub && std::string_view(hub).starts_with("http://127.0.0.1:") ? hub : nullptr;
}

std::vector<SeparationModel> test_table() {
  std::vector<SeparationModel> t = production_table();
  for (SeparationModel& m : t)
    for (ModelFile& f : m.files)
      for (std::size_t k = 0; k < model_testing::kTestModelFileCount; ++k) {
        const model_testing::TestFile& t = model_testing::kTestModelFiles[k];
        // Only the digest and size change. A file absent from the test list keeps its production
        // values.
        if (f.name == t.name) f = {f.name, t.sha256, t.size};
      }
  return t;
}
#endif

const std::vector<SeparationModel>& table() {
#ifdef ZORVANE_TEST_HOOKS
  // Each branch has its own static, built once, so a pointer taken from one table survives a later
  // change of the variable.
  if (test_hub()) {
    static const std::vector<SeparationModel> t = test_table();
    return t;
  }
#endif
  static const std::vector<SeparationModel> t = production_table();
  return t;
}

}  // namespace

const char* model_quality_name(ModelQuality q) {
  switch (q) {
    case ModelQuality::High:
      return "high";
    case ModelQuality::SixStems:
      return "sixStems";
    case ModelQuality::Standard:
      break;
  }
  return "standard";
}

std::span<const SeparationModel> separation_models() {
  return table();
}

AppResult<const SeparationModel*> separation_model_info(std::string_view id) {
  for (const SeparationModel& m : table())
    if (m.id == id) return &m;
  return Err{apperror_add_param_str(app_error_new("ai.unknownModel"), "model", id)};
}

std::string model_hub_base() {
  std::string base = ZORVANE_MODEL_HUB;
#ifdef ZORVANE_TEST_HOOKS
  if (const char* hub = test_hub()) base = hub;
#endif
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string model_file_url(const SeparationModel& m, const ModelFile& f) {
  // Adds its own slash after the base, which is why model_hub_base strips all trailing ones: a hub
  // ending in two would otherwise give three in a row.
  return model_hub_base() + "/" + m.repository + "/resolve/" + m.revision + "/" + f.name + ".safetensors";
}

bool model_digest_known(const ModelFile& f) {
  return download_digest_published(f.sha256);
}

}  // namespace zv
