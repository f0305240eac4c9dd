// The machine and disk reports through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/src/shell/testing/headless_client.h"
#include "testing/needs_test_hooks.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;
using testing::HeadlessClient;

// A temporary home removed at the end of the test. Declare it before the client: locals are
// destroyed in reverse order, so the client goes first and the folder after it.
struct SystemHome {
  fs::path path;
  SystemHome() {
    char tmpl[] = "/tmp/zv-system-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~SystemHome() {
    std::error_code ec;
    // remove_all could not list a folder left without permissions, so they are given back first.
    // The error code absorbs the failure in tests that never made this folder.
    fs::permissions(path / "zorvane-home/cache/locked", fs::perms::owner_all, ec);
    fs::remove_all(path);
  }
};

// Joins the member names in their order, with a comma after each, so one comparison checks names,
// order and absence of extras.
std::string keys_of(const JsonValue& o) {
  std::string out;
  for (const auto& m : o.as_object()) out += m.key + ",";
  return out;
}

TEST(HeadlessSystem, StorageInfoCountsFilesOnlyAndNoLinks) {
  SystemHome home;
  const fs::path cache = home.path / "zorvane-home/cache";
  // The tree is laid out before the program starts, in the place it will use as its data root.
  fs::create_directories(cache / "peaks/deep");
  std::ofstream(cache / "peaks/a") << std::string(10, 'a');
  std::ofstream(cache / "peaks/deep/b") << std::string(20, 'b');
  // A link to a big file outside is neither followed nor counted, nor a link to a folder.
  std::ofstream(home.path / "big") << std::string(1 << 20, 'x');
  // Following this link would add 1048576 bytes to the total.
  fs::create_symlink(home.path / "big", cache / "big-link");
  // This link points to a folder that contains the cache itself, so a walk that followed it would
  // come back to where it began.
  fs::create_symlink(home.path, cache / "home-link");
  fs::create_directories(cache / "locked");
  // A folder that cannot be read must not make the whole report fail.
  fs::permissions(cache / "locked", fs::perms::none);

  HeadlessClient app({ZV_PROGRAM, home.path, {}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto answer = app.call("storage_info");
  ASSERT_TRUE(answer && answer->find("ok")) << (answer ? json_write(*answer) : "none");
  const JsonValue& info = *answer->find("ok");
  EXPECT_EQ(keys_of(info), "cacheDir,cacheBytes,dataDir,");
  // 10 bytes from peaks/a and 20 from peaks/deep/b. Folders, links and the locked folder add
  // nothing.
  EXPECT_EQ(info.find("cacheBytes")->as_double(), 30);
  EXPECT_EQ(info.find("cacheDir")->as_string(), cache.string());
  EXPECT_EQ(info.find("dataDir")->as_string(), (home.path / "zorvane-home").string());

  // An emptied cache reads 0.
  fs::permissions(cache / "locked", fs::perms::owner_all);
  // Only the links and an empty folder remain from the test's tree. The same running program is
  // asked again, so a total remembered from the first call would show up as 30.
  fs::remove_all(cache / "peaks");
  answer = app.call("storage_info");
  ASSERT_TRUE(answer && answer->find("ok"));
  EXPECT_EQ(answer->find("ok")->find("cacheBytes")->as_double(), 0);
}

TEST(HeadlessSystem, HardwareProfileReadsTheMachineTree) {
  ZV_NEEDS_TEST_HOOKS("the machine tree of ZORVANE_TEST_HARDWARE_ROOT and the library of ZORVANE_TEST_NVML");
  SystemHome home;
  const fs::path root = home.path / "machine";
  // rel must be a relative path: joining an absolute one would discard root and write to the real
  // machine's tree.
  auto write = [&](const fs::path& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  // The spaces after the model name are there to be trimmed: the answer must be exactly "Foo CPU".
  write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Foo CPU  \n");
  write("proc/meminfo", "MemTotal: 8388608 kB\nMemAvailable: 1024 kB\n");
  // Four different core ids in one package make four physical cores. The cpuinfo above lists a
  // single processor, so the 4 has to come from these files.
  for (int c = 0; c < 4; ++c) {
    write("sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/physical_package_id", "0");
    write("sys/devices/system/cpu/cpu" + std::to_string(c) + "/topology/core_id", std::to_string(c));
  }
  // Both cards carry the same PCI slot, so they are one device and the answer must list one GPU.
  for (const char* card : {"card0", "card1"}) {
    const fs::path dev = fs::path("sys/class/drm") / card / "device";
    write(dev / "uevent", "PCI_SLOT_NAME=0000:03:00.0\n");
    write(dev / "vendor", "0x1002");
    write(dev / "device", "0x73df");
    write(dev / "mem_info_vram_total", "12884901888");
  }

  // Nothing creates no-nvml.so, so no such library can be loaded and the GPU is described from the
  // files above alone: a name made of vendor and device ids, no driver, no CUDA.
  HeadlessClient app({ZV_PROGRAM,
                      home.path,
                      {{"ZORVANE_TEST_HARDWARE_ROOT", root.string()},
                       {"ZORVANE_TEST_NVML", (home.path / "no-nvml.so").string()}}});
  ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
  auto answer = app.call("hardware_profile");
  ASSERT_TRUE(answer && answer->find("ok")) << (answer ? json_write(*answer) : "none");
  const JsonValue& p = *answer->find("ok");
  EXPECT_EQ(keys_of(p), "cpu,physicalCores,threads,ramTotalBytes,ramAvailableBytes,gpus,tier,");
  EXPECT_EQ(p.find("cpu")->as_string(), "Foo CPU");
  EXPECT_EQ(p.find("physicalCores")->as_double(), 4);
  // MemTotal is in kB and the answer in bytes: 8388608 x 1024 = 8589934592.
  EXPECT_EQ(p.find("ramTotalBytes")->as_double(), 8589934592.0);
  EXPECT_EQ(p.find("tier")->as_string(), "standard");
  ASSERT_EQ(p.find("gpus")->size(), 1u);
  EXPECT_EQ(json_write(p.find("gpus")->as_array()[0]),
            R"({"name":"PCI 1002:73df","vramBytes":12884901888,"driver":null,"cuda":false})");
}

}  // namespace
}  // namespace zv
