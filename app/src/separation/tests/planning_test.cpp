// Planning: the settings of each preset on a machine, the device rule over the stored health, the
// estimate's arithmetic and saturation, and the plan with the reuse it offers.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/separation/planning.h"
#include "app/src/separation/results.h"
#include "testing/needs_test_hooks.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
using testing::write_text;

namespace fs = std::filesystem;

// Every test starts with an empty folder, hence with no runtime, until it calls runtime().
class Planning : public ::testing::Test {
 protected:
  // An installed runtime whose stored health says whether CUDA works.
  void runtime(bool cuda) {
    const fs::path rt = dir_.path() / "ai-runtime";
    write_text(rt / "venv" / "bin" / "python", "#!/bin/sh\n");
    // The variant is "cuda" in both cases and just the health flag differs, so a test can tell
    // that the device follows the flag and not the variant.
    write_text(
        rt / "runtime.json",
        std::string(R"({"variant":"cuda","health":{"protocol":1,"python":"3.12.16","torch":"2.15.0",)") +
            R"("cudaBuild":"13.2","cuda":)" + (cuda ? "true" : "false") +
            R"(,"device":null,"cudaError":null},"installedAt":1,"sizeBytes":2})");
  }
  testing::TempDir dir_;
  AiState state_ = ai_state_new(AiRuntimeState{dir_.path() / "ai-runtime", ChangeNotifier()});
};

// Auto resolves to the Balanced row or the Compatible row, depending on the machine's second
// field. Compatible takes at most four threads and at least one: 8 cores give 4, 1 gives 1, and an
// unknown count of 0 gives 1. The other presets leave threads unset and are costed with all the
// cores.
TEST_F(Planning, PresetsOnMachines) {
  const PlanMachine eight{8, false}, compat{8, true}, single{1, false}, none{0, true};
  const struct {
    Preset preset;
    PlanMachine machine;
    std::uint32_t shifts;
    double overlap;
    std::uint8_t level;
    bool cpu_only;
    std::optional<std::uint32_t> threads;
    std::uint32_t cost_threads;
  } cases[] = {
      {Preset::Max, eight, 2, 0.5, 2, false, std::nullopt, 8},
      {Preset::Balanced, eight, 1, 0.25, 1, false, std::nullopt, 8},
      {Preset::Fast, eight, 1, 0.1, 0, false, std::nullopt, 8},
      {Preset::Compatible, eight, 1, 0.1, 0, true, 4u, 4},
      {Preset::Auto, eight, 1, 0.25, 1, false, std::nullopt, 8},
      {Preset::Auto, compat, 1, 0.1, 0, true, 4u, 4},
      {Preset::Compatible, single, 1, 0.1, 0, true, 1u, 1},
      {Preset::Auto, none, 1, 0.1, 0, true, 1u, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(preset_name(c.preset)) + " on " + std::to_string(c.machine.physical_cores));
    const SeparationSettings s = separation_settings(c.preset, c.machine);
    EXPECT_EQ(s.shifts, c.shifts);
    EXPECT_EQ(s.overlap, c.overlap);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.cpu_only, c.cpu_only);
    EXPECT_EQ(s.threads, c.threads);
    EXPECT_EQ(s.cost_threads, c.cost_threads);
  }
}

TEST_F(Planning, TheEstimate) {
  const PlanMachine eight{8, false};
  // Worked through: 0.75 / (1 - 0.1) * 1 shift * 4.32 * 60000 = 216000, divided by 8 threads is
  // 27000, plus the fixed 5000 makes 32000.
  EXPECT_EQ(separation_estimate_ms(separation_settings(Preset::Fast, eight), "cpu", 1, 60'000), 32'000);
  // The figure fits 0.75 / (1 - 0.5) = 1.5, times 2 shifts, speed 4 and 0.16 * 180000, which is
  // 345600, plus 5000.
  EXPECT_EQ(separation_estimate_ms(separation_settings(Preset::Max, eight), "cuda", 4, 180'000), 350'600);
  // With no audio, the fixed part is all that remains.
  EXPECT_EQ(separation_estimate_ms(separation_settings(Preset::Balanced, eight), "cpu", 1, 0), 5'000);
  // No cores known: the cost of one thread.
  EXPECT_EQ(separation_estimate_ms(separation_settings(Preset::Fast, {0, false}), "cpu", 1, 60'000),
            static_cast<std::int64_t>((0.75 / 0.9) * (1 * (4.32 * 60'000.0)) + 5000.0));
  // The factor here is 1.5 * 2 * 4 * 4.32 / 8 = 6.48, which takes the product past the 64-bit
  // range. Converting such a double to an integer is undefined, so the estimate has to stop at the
  // maximum.
  EXPECT_EQ(separation_estimate_ms(separation_settings(Preset::Max, eight), "cpu", 4,
                                   std::numeric_limits<std::int64_t>::max()),
            std::numeric_limits<std::int64_t>::max());
}

TEST_F(Planning, DeviceRuleAndThePlan) {
  const PlanMachine eight{8, false};
  const std::string sha(64, 'a');
  auto plan = [&](const char* model, Preset p) {
    return json_write(plan_to_value(separation_plan(state_, model, p, sha, 60'000, eight).value()));
  };
  // No runtime is installed yet, and the plan still comes out, on the CPU. The time is the 32000
  // worked out in TheEstimate.
  EXPECT_EQ(plan("htdemucs", Preset::Fast), R"({"device":"cpu","level":0,"estimatedMs":32000,"reuse":null})");
  runtime(false);
  EXPECT_EQ(separation_device_rule(state_), "cpu");
  runtime(true);
  EXPECT_EQ(separation_device_rule(state_), "cuda");
  EXPECT_EQ(separation_plan(state_, "htdemucs", Preset::Balanced, sha, 1, eight).value().device, "cuda");
  // The preset's cpu_only setting overrides a device rule that says "cuda".
  EXPECT_EQ(separation_plan(state_, "htdemucs", Preset::Compatible, sha, 1, eight).value().device, "cpu");
  fs::remove(dir_.path() / "ai-runtime" / "venv" / "bin" / "python");
  EXPECT_EQ(separation_device_rule(state_), "cpu");  // a record without its interpreter is no runtime

  // A level-2 result serves a fast plan of the same model only.
  const fs::path folder = separation_dir(state_, sha, "htdemucs", 2);
  write_text(folder / "vocals.wav", "x");
  // The record gives its folder as "x", while the plan below must report the folder in which it
  // was found.
  write_text(
      folder / "stems.json",
      R"({"sourceSha256":")" + sha +
          R"(","sourceName":"n","model":"htdemucs","stems":["vocals"],)"
          R"("sampleRate":44100,"frames":1,"device":"cpu","createdAt":5,"dir":"x","project":null,"level":2})");
  // Fast asks for level 0, so the level 2 result is good enough. The duration of 1 plays no part
  // in finding it.
  const Plan fast = separation_plan(state_, "htdemucs", Preset::Fast, sha, 1, eight).value();
  ASSERT_TRUE(fast.reuse);
  EXPECT_EQ(fast.reuse->dir, folder.string());
  EXPECT_FALSE(separation_plan(state_, "htdemucs_6s", Preset::Fast, sha, 1, eight).value().reuse);
  EXPECT_EQ(separation_plan(state_, "HTDemucs", Preset::Fast, sha, 1, eight).error().code, "ai.unknownModel");
}

// The reuse karaoke asks for: the preset's level on the machine the profile describes (read from a fixture
// tree), then the best result of that model at that level or above.
TEST_F(Planning, ReusableResultForAPresetOnThisMachine) {
  ZV_NEEDS_TEST_HOOKS("the machine tree of ZORVANE_TEST_HARDWARE_ROOT and the library of ZORVANE_TEST_NVML");
  const std::string sha(64, 'b');
  // Writes a result that reads as valid, with the stem file its record names, and returns its
  // folder for comparison.
  auto result = [&](const char* model, std::uint8_t level) {
    const fs::path folder = separation_dir(state_, sha, model, level);
    write_text(folder / "vocals.wav", "x");
    write_text(folder / "stems.json",
               R"({"sourceSha256":")" + sha + R"(","sourceName":"n","model":")" + model +
                   R"(","stems":["vocals"],"sampleRate":44100,"frames":1,"device":"cpu","createdAt":5,)"
                   R"("dir":"x","level":)" +
                   std::to_string(level) + "}");
    return folder.string();
  };
  const testing::TempDir compat, standard;  // an empty tree: one core, no memory known
  for (int n = 0; n < 4; ++n) {
    // Linux describes a physical core by its package and core id. Four different core ids in
    // package 0 make four cores; a repeated id would be a second thread of the same core.
    const fs::path topology =
        standard.path() / ("sys/devices/system/cpu/cpu" + std::to_string(n)) / "topology";
    write_text(topology / "physical_package_id", "0\n");
    write_text(topology / "core_id", std::to_string(n) + "\n");
  }
  // 16777216 kB is 16 GiB in total, with a mere 2 MiB available. Auto must still not fall to level
  // 0 on this machine, as the second case of the first table shows.
  write_text(standard.path() / "proc/meminfo", "MemTotal:       16777216 kB\nMemAvailable:    2048 kB\n");
  ::setenv("ZORVANE_TEST_NVML", "/nonexistent/libnvidia-ml.so", 1);
  struct Case {
    const testing::TempDir* machine;
    const char* model;
    Preset preset;
    int found;  // level of the folder found, -1 for none
  };
  const std::string q0 = result("htdemucs", 0);
  // With a level 0 result alone, Auto finds it where it resolves to Compatible and not where it
  // asks for level 1. Balanced asks for level 1 even on the weak machine, so it finds nothing
  // there.
  const Case before[] = {{&compat, "htdemucs", Preset::Auto, 0},
                         {&standard, "htdemucs", Preset::Auto, -1},
                         {&standard, "htdemucs", Preset::Fast, 0},
                         {&compat, "htdemucs", Preset::Balanced, -1},
                         {&compat, "htdemucs_ft", Preset::Fast, -1}};
  // Called here for the path, which the check needs; the folder it writes is removed again before
  // the first table runs.
  const std::string q2 = result("htdemucs", 2);
  // Levels 0 and 2 are both present now, and the higher one is chosen even for presets that level
  // 0 would satisfy.
  const Case after[] = {{&standard, "htdemucs", Preset::Fast, 2},
                        {&standard, "htdemucs", Preset::Auto, 2},
                        {&compat, "htdemucs", Preset::Max, 2},
                        {&compat, "htdemucs", Preset::Compatible, 2},
                        {&compat, "htdemucs_6s", Preset::Max, -1}};
  // An ASSERT inside the lambda leaves the lambda alone, so the remaining cases still run after
  // one fails. The profile's root is set anew for each case.
  auto check = [&](const Case& c) {
    ::setenv("ZORVANE_TEST_HARDWARE_ROOT", c.machine->path().c_str(), 1);
    SCOPED_TRACE(std::string(c.model) + " " + preset_name(c.preset) +
                 (c.machine == &compat ? " compat" : ""));
    const auto found = separation_find_reusable(state_, c.model, c.preset, sha);
    ASSERT_EQ(found.has_value(), c.found >= 0);
    if (found) {
      EXPECT_EQ(found->dir, c.found == 0 ? q0 : q2);
    }
  };
  // The first table needs level 2 to be absent, so it is deleted here and written again between
  // the two loops.
  fs::remove_all(q2);
  for (const Case& c : before) check(c);
  result("htdemucs", 2);
  for (const Case& c : after) check(c);
  ::unsetenv("ZORVANE_TEST_HARDWARE_ROOT");
  ::unsetenv("ZORVANE_TEST_NVML");
}

}  // namespace
}  // namespace zv
