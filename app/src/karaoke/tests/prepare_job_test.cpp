// The preparation's job specification and its retry: which requests become a task, what it stores,
// and which stored parameters rebuild one.
#include "app/src/karaoke/prepare_job.h"

#include <gtest/gtest.h>

#include "app/src/karaoke/tests/karaoke_fixture.h"
#include "app/src/karaoke/whisper_models.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv::karaoke {
namespace {

// Only the model and the language vary between tests; the other fields hold values that the
// specification accepts.
AnalyzeRequest request(std::string whisper, std::optional<std::string> language = std::nullopt) {
  return {"/m/a.flac",        std::string(64, 'a'), "A", 183000, "htdemucs_ft",
          std::move(whisper), std::move(language)};
}

TEST(KaraokeAnalyzeSpec, OnlyTheTwoTranscriptionModelsMakeATask) {
  testing::KaraokeDirs k;
  for (const char* id : {"whisper-small", "whisper-large-v3-turbo"}) {
    auto task = karaoke_analyze_job_spec(k.state, request(id, "fr"));
    ASSERT_TRUE(task.ok()) << id;
    EXPECT_EQ(task.value().kind, "karaoke.analyze");
    EXPECT_TRUE(task.value().pausable);
    // An ASSERT, because the next line dereferences the guard.
    ASSERT_TRUE(task.value().guard);
    EXPECT_EQ(task.value().guard->busy.code, "ai.busy");
    // The exact text can be compared because the keys are written in sorted order. These
    // parameters are what a retry later reads back, so a renamed key would break the rebuilding of
    // stored tasks.
    EXPECT_EQ(json_write(task.value().params),
              std::string(R"({"durationMs":183000,"language":"fr","name":"A","path":"/m/a.flac",)") +
                  R"("separation":"htdemucs_ft","sha256":")" + std::string(64, 'a') + R"(","whisper":")" +
                  id + "\"}");
  }
  // Identifiers are matched exactly: a capital W is enough for a refusal, and the error carries
  // the identifier as it was given, even when empty.
  for (const char* id : {"whisper-medium", "Whisper-small", ""}) {
    auto task = karaoke_analyze_job_spec(k.state, request(id));
    ASSERT_FALSE(task.ok()) << id;
    EXPECT_EQ(task.error().code, "ai.unknownModel");
    EXPECT_EQ(task.error().params.at("model"), id);
  }
}

TEST(KaraokeAnalyzeSpec, TheRetryRebuildsFromStoredParameters) {
  testing::KaraokeDirs k;
  // No language is passed, so the stored form holds a null that the rebuild must accept.
  const JsonValue stored = analyze_request_to_value(request("whisper-small"));
  auto task = karaoke_analyze_rebuild_task(k.state, stored);
  ASSERT_TRUE(task);
  // The rebuilt task stores the same parameters again, so it can be rebuilt in its turn.
  EXPECT_EQ(task->params, stored);
  // In order: an unknown model, no duration, a duration given as a string, a path in place of the
  // hash, and an empty array. Each is valid JSON, so the refusal comes from the rebuild and not
  // from the parser; it answers with an empty result instead of an error.
  const char* refused[] = {
      R"({"path":"/a","sha256":"abababababababababababababababababababababababababababababababab","name":"n","durationMs":1,"separation":"htdemucs_ft","whisper":"tiny"})",
      R"({"path":"/a","sha256":"abababababababababababababababababababababababababababababababab","name":"n","separation":"htdemucs_ft","whisper":"whisper-small"})",
      R"({"path":"/a","sha256":"abababababababababababababababababababababababababababababababab","name":"n","durationMs":"1","separation":"x","whisper":"whisper-small"})",
      R"({"path":"/a","sha256":"../x","name":"n","durationMs":1,"separation":"htdemucs_ft",)"
      R"("whisper":"whisper-small"})",
      R"([])",
  };
  for (const char* text : refused)
    EXPECT_FALSE(karaoke_analyze_rebuild_task(k.state, json_parse(text).value())) << text;
}

TEST(WhisperModels, TheProductionDescriptors) {
  // The file lists are read by position below, so their order matters as well as their content:
  // config.json is second and the weights are last.
  ASSERT_EQ(whisper_models().size(), 2u);
  const WhisperModel* small = whisper_model_find("whisper-small");
  const WhisperModel* turbo = whisper_model_find("whisper-large-v3-turbo");
  ASSERT_TRUE(small && turbo);
  EXPECT_EQ(small->files.size(), 10u);
  EXPECT_EQ(small->files.back().name, "model.safetensors");
  EXPECT_EQ(small->files.back().size, 966995080u);
  EXPECT_EQ(turbo->files.back().size, 1617824864u);
  EXPECT_EQ(turbo->files[4].name, "preprocessor_config.json");
  EXPECT_EQ(turbo->files[4].size, 340u);
  // The address names a fixed revision, while the host part comes from model_hub_base(), so the
  // test holds for whichever base that returns.
  EXPECT_EQ(whisper_file_url(*small, small->files[1]),
            model_hub_base() +
                "/openai/whisper-small/resolve/973afd24965f72e36ca33b3055d56a652f456b4d/config.json");
  // An unknown identifier gives a null pointer, which callers must test before use.
  EXPECT_FALSE(whisper_model_find("whisper-medium"));
}

}  // namespace
}  // namespace zv::karaoke
