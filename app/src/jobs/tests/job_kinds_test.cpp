// The retry's rebuild helpers: a refusal of the decoder or of the builder gives nothing.
#include "app/src/jobs/job_kinds.h"

#include <gtest/gtest.h>

#include "app/src/jobs/tests/job_fixture.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv {
namespace {

AppResult<std::int64_t> decode_id(const JsonValue& params) {
  if (auto id = job_param_i64(params, "id")) return *id;
  return zv::Err{app_error_new("test.badParams")};
}

AppResult<JobTask> make_task(std::int64_t id) {
  if (id < 0) return zv::Err{app_error_new("test.refused")};
  return testing::task_of("test.kind" + std::to_string(id),
                          [](JobHandle&) -> AppResult<void> { return Ok{}; });
}

TEST(JobRebuilt, NothingWhenTheDecoderOrTheBuilderRefuses) {
  const struct {
    const char* params;
    const char* kind;  // nullptr: not rebuilt
  } cases[] = {
      {R"({"id": 7})", "test.kind7"},
      {R"({"id": -1})", nullptr},   // the builder refuses
      {R"({"id": 1.0})", nullptr},  // the decoder refuses
      {R"({})", nullptr},
  };
  for (const auto& c : cases) {
    const auto task = job_rebuilt_from(json_parse(c.params).value(), decode_id, make_task);
    ASSERT_EQ(task.has_value(), c.kind != nullptr) << c.params;
    if (task) {
      EXPECT_EQ(task->kind, c.kind);
    }
  }
  EXPECT_FALSE(job_rebuilt(zv::Err{app_error_new("test.refused")}));
  EXPECT_EQ(job_rebuilt(make_task(3))->kind, "test.kind3");
}

// One builder for several kinds is told the kind it rebuilds; a kind outside the table is refused and
// the others are registered all the same.
TEST(JobRebuildTable, OneBuilderServesSeveralKinds) {
  JobRebuildTable table;
  const auto by_kind = [](const std::string& kind, const JsonValue&) -> std::optional<JobTask> {
    return testing::task_of(kind, [](JobHandle&) -> AppResult<void> { return Ok{}; });
  };
  EXPECT_TRUE(table.register_kinds({"library.analyze", "library.chords"}, by_kind));
  EXPECT_FALSE(table.register_kinds({"app.update", "library.music"}, by_kind));
  const JsonValue params = JsonValue::object();
  for (const char* kind : {"library.analyze", "library.chords", "library.music"})
    EXPECT_EQ(table.rebuild(kind, params)->kind, kind);
  EXPECT_FALSE(table.rebuild("app.update", params));
  EXPECT_FALSE(table.rebuild("library.notes", params));
}

}  // namespace
}  // namespace zv
