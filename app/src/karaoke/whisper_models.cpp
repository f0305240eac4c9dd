/*
 * Zips parallel arrays of file names, digests and sizes into one row per model, keeps the rows in
 * a table built on first use, and answers listings, lookups and file URLs from it. The arrays are
 * tied together only by position, so a change to one must be made at the same index in the others.
 * With test hooks compiled in, a second table with the test files' values stands beside the first,
 * and the environment picks between them at each call.
 */
#include "app/src/karaoke/whisper_models.h"
#include "zorvane/test_hooks.h"

#include <cstdlib>

namespace zv::karaoke {

#ifdef ZORVANE_TEST_HOOKS
namespace whisper_testing {
struct TestFile {
  const char* model;
  const char* name;
  const char* sha256;
  std::uint64_t size;
};
// Generated at build time from the test models' table.
extern const TestFile kTestWhisperFiles[];
extern const std::size_t kTestWhisperFileCount;
}  // namespace whisper_testing
#endif

namespace {

// The index here is the file's number everywhere: entry 3, merges.txt, goes with digest 3 and size
// 3 of both models.
constexpr const char* kFileNames[10] = {"added_tokens.json",
                                        "config.json",
                                        "generation_config.json",
                                        "merges.txt",
                                        "preprocessor_config.json",
                                        "special_tokens_map.json",
                                        "tokenizer.json",
                                        "tokenizer_config.json",
                                        "vocab.json",
                                        "model.safetensors"};

// The build's digests, file by file in the order above (empty where none was given).
constexpr const char* kSmallDigests[10] = {
    ZV_WHISPER_SHA256_0_0, ZV_WHISPER_SHA256_0_1, ZV_WHISPER_SHA256_0_2, ZV_WHISPER_SHA256_0_3,
    ZV_WHISPER_SHA256_0_4, ZV_WHISPER_SHA256_0_5, ZV_WHISPER_SHA256_0_6, ZV_WHISPER_SHA256_0_7,
    ZV_WHISPER_SHA256_0_8, ZV_WHISPER_SHA256_0_9};
constexpr const char* kTurboDigests[10] = {
    ZV_WHISPER_SHA256_1_0, ZV_WHISPER_SHA256_1_1, ZV_WHISPER_SHA256_1_2, ZV_WHISPER_SHA256_1_3,
    ZV_WHISPER_SHA256_1_4, ZV_WHISPER_SHA256_1_5, ZV_WHISPER_SHA256_1_6, ZV_WHISPER_SHA256_1_7,
    ZV_WHISPER_SHA256_1_8, ZV_WHISPER_SHA256_1_9};
constexpr std::uint64_t kSmallSizes[10] = {34604, 1967,    3868,   493869, 184990,
                                           2194,  2480466, 282683, 835550, 966995080};
constexpr std::uint64_t kTurboSizes[10] = {34648, 1256,    3772,   493869,  340,
                                           2186,  2710337, 282843, 1036558, 1617824864};

// Digests and sizes come in as bare pointers, so the compiler does not check their length: both
// must have ten entries.
WhisperModel row(const char* id, const char* repo, const char* revision, const char* const* digests,
                 const std::uint64_t* sizes) {
  WhisperModel m{id, repo, revision, {}};
  for (std::size_t k = 0; k < 10; ++k) m.files.push_back({kFileNames[k], digests[k], sizes[k]});
  return m;
}

std::vector<WhisperModel> production_table() {
  return {row("whisper-small", "openai/whisper-small", "973afd24965f72e36ca33b3055d56a652f456b4d",
              kSmallDigests, kSmallSizes),
          row("whisper-large-v3-turbo", "openai/whisper-large-v3-turbo",
              "41f01f3fe87f28c78e2fbf8b568835947dd65ed9", kTurboDigests, kTurboSizes)};
}

#ifdef ZORVANE_TEST_HOOKS
// The prefix runs up to the port's colon, so a host that merely begins with the same digits does
// not match. An unset variable gives false.
bool test_hub() {
  const char* hub = std::getenv("ZORVANE_TEST_MODEL_HUB");
  return hub && std::string_view(hub).starts_with("http://127.0.0.1:");
}

// Starts from the production rows and replaces digest and size where both model id and file name
// match, so a file with no test entry keeps its production values.
std::vector<WhisperModel> test_table() {
  std::vector<WhisperModel> t = production_table();
  for (WhisperModel& m : t)
    for (ModelFile& f : m.files)
      for (std::size_t k = 0; k < whisper_testing::kTestWhisperFileCount; ++k) {
        const whisper_testing::TestFile& x = whisper_testing::kTestWhisperFiles[k];
        if (m.id == x.model && f.name == x.name) f = {f.name, x.sha256, x.size};
      }
  return t;
}
#endif

// Each table is a function-local static, built once and kept to the program's end, so references
// into it stay valid even if the environment later selects the other one.
const std::vector<WhisperModel>& table() {
#ifdef ZORVANE_TEST_HOOKS
  if (test_hub()) {
    static const std::vector<WhisperModel> t = test_table();
    return t;
  }
#endif
  static const std::vector<WhisperModel> t = production_table();
  return t;
}

}  // namespace

std::span<const WhisperModel> whisper_models() {
  return table();
}

// The match is exact and case-sensitive. The pointer leads into the static table, so the caller
// must not free it.
const WhisperModel* whisper_model_find(std::string_view id) {
  for (const WhisperModel& m : table())
    if (m.id == id) return &m;
  return nullptr;
}

// The parts are joined as they stand, with no escaping. For config.json of whisper-small the path
// after the hub is /openai/whisper-small/resolve/, the revision, then /config.json.
std::string whisper_file_url(const WhisperModel& m, const ModelFile& f) {
  return model_hub_base() + "/" + m.repo + "/resolve/" + m.revision + "/" + f.name;
}

}  // namespace zv::karaoke
