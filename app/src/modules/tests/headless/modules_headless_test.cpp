// Start-up of the real program with a key added to the module key ring: a key that is no curve point
// stops it before it is ready, a valid one lets it start.
#include <gtest/gtest.h>

#include <thread>

#include "app/src/shell/testing/headless_client.h"

namespace zv {
namespace {

using testing::HeadlessClient;

TEST(ModulesStartup, RefusedKeyStopsTheProgram) {
  HeadlessClient app(
      {ZV_PROGRAM, {}, {{"ZORVANE_TEST_MODULE_KEY", "essai:" + std::string("02") + std::string(62, '0')}}});
  EXPECT_FALSE(app.wait_ready());
  EXPECT_NE(app.close_and_wait(), 0);
  // The output's reader may still be draining the pipe of the process that ended.
  const std::string stop =
      R"(clé de production invalide: Error { code: "badKey", detail: "signature error" })";
  for (int i = 0; i < 1000 && app.stderr_text().find(stop) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(app.stderr_text().find(stop), std::string::npos) << app.stderr_text();
}

TEST(ModulesStartup, ValidKeyStarts) {
  HeadlessClient app({ZV_PROGRAM,
                      {},
                      {{"ZORVANE_TEST_MODULE_KEY",
                        "essai:d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  EXPECT_EQ(app.close_and_wait(), 0);
  EXPECT_EQ(app.stderr_text().find("clé de production invalide"), std::string::npos);
}

}  // namespace
}  // namespace zv
