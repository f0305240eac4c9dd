// The hardware profile over fixture trees of /proc and /sys written by each test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>

#include "app/src/ai/hardware_profile.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A temporary root that stands in for "/", filled by each test with the few files it needs and
// deleted with the object.
struct Tree {
  fs::path root;
  Tree() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zv-hw-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Tree() { fs::remove_all(root); }
  // The path must be relative: joining an absolute one would drop the root and write to the real
  // file system. The stream is a temporary, so the file is closed before the next statement.
  void write(const fs::path& rel, const std::string& text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  }
  // `cores` processors, two threads each when `smt`.
  void cpus(int cores, bool smt) const {
    // Numbers the logical processors across all cores: cpus(4, true) writes cpu0 to cpu7, where
    // cpu0 and cpu1 share core_id 0, which makes four physical cores.
    int n = 0;
    for (int c = 0; c < cores; ++c) {
      for (int t = 0; t < (smt ? 2 : 1); ++t, ++n) {
        const fs::path dir = "sys/devices/system/cpu/cpu" + std::to_string(n) + "/topology";
        write(dir / "physical_package_id", "0\n");
        write(dir / "core_id", std::to_string(c) + "\n");
      }
    }
    // A neighbour whose name also starts with "cpu" but which is no processor; counting it would
    // upset the core figures.
    fs::create_directories(root / "sys/devices/system/cpu/cpufreq");
  }
  void memory(std::uint64_t total_bytes) const {
    // The figure is in units of 1024 bytes: 8 GiB is written as 8388608, and 8 GiB less 1024 bytes
    // as 8388607. MemAvailable is the same 2048 kB whatever the total.
    write("proc/meminfo", "MemTotal:       " + std::to_string(total_bytes / 1024) +
                              " kB\nMemFree:  12 kB\nMemAvailable:    2048 kB\n");
  }
  // The slot is what links a card to NVML, since FakeNvml looks memory up by the same text. The
  // NVIDIA cards in these tests get no vram file, so their memory can come from NVML alone.
  void card(const std::string& name, const std::string& vendor, const std::string& device,
            const std::string& slot, std::optional<std::uint64_t> vram = std::nullopt) const {
    const fs::path dev = "sys/class/drm/" + name + "/device";
    write(dev / "uevent", "DRIVER=x\nPCI_CLASS=30000\nPCI_SLOT_NAME=" + slot + "\n");
    write(dev / "vendor", vendor + "\n");
    write(dev / "device", device + "\n");
    write(dev / "subsystem_vendor", "0x1458\n");
    write(dev / "subsystem_device", "0x4000\n");
    write(dev / "revision", "0xa1\n");
    if (vram) write(dev / "mem_info_vram_total", std::to_string(*vram) + "\n");
  }
};

// An NVML source answered from plain members, so a test can change the driver, the CUDA version or
// the memory per slot. A slot missing from the map has no memory figure, while the name is the
// same for every card.
struct FakeNvml : NvmlSource {
  std::optional<std::string> driver = "580.95.05";
  std::optional<int> cuda = 13000;
  std::map<std::string, std::uint64_t> memory;
  std::optional<std::string> driver_version() override { return driver; }
  std::optional<int> cuda_driver_version() override { return cuda; }
  std::optional<std::uint64_t> memory_total(const std::string& slot) override {
    auto it = memory.find(slot);
    return it == memory.end() ? std::nullopt : std::optional(it->second);
  }
  std::optional<std::string> name(const std::string&) override { return "NVIDIA GeForce RTX 4070"; }
};

TEST(HardwareProfile, ProcessorAndMemoryFromTheTree) {
  Tree t;
  t.write("proc/cpuinfo", "processor\t: 0\nmodel name\t: Foo CPU  \n\nprocessor\t: 1\nmodel name\t: Bar\n");
  t.cpus(4, true);
  t.memory(8 * kGiB);
  const HardwareProfile p = hardware_profile_read(t.root, nullptr);
  // The first model name is taken and its trailing spaces are cut; the second processor's "Bar" is
  // ignored.
  EXPECT_EQ(p.cpu, "Foo CPU");
  EXPECT_EQ(p.physical_cores, 4u);
  // The tree holds eight logical processors, but the thread count is not tied to it here and need
  // only be at least one.
  EXPECT_GE(p.threads, 1u);
  EXPECT_EQ(p.ram_total_bytes, 8 * kGiB);
  EXPECT_EQ(p.ram_available_bytes, 2048u * 1024);
  EXPECT_TRUE(p.gpus.empty());
  EXPECT_EQ(p.tier, Tier::Standard);
}

TEST(HardwareProfile, AnEmptyTreeStillAnswers) {
  Tree t;
  const HardwareProfile p = hardware_profile_read(t.root, nullptr);
  EXPECT_EQ(p.cpu, "");
  // No topology: the logical processors stand in for the cores.
  EXPECT_EQ(p.physical_cores, p.threads);
  EXPECT_EQ(p.ram_total_bytes, 0u);
  EXPECT_EQ(p.tier, Tier::Compatibility);
  EXPECT_EQ(json_write(hardware_profile_to_json(p)).substr(0, 8), "{\"cpu\":\"");
}

// The rows sit on both sides of each limit. A card with CUDA 13.0 or later and at least 4 GiB
// gives Advanced, even with 2 cores and 2 GiB of main memory. Without one, 4 cores together with 8
// GiB give Standard, and falling short in either gives Compatibility.
TEST(HardwareProfile, TierRule) {
  struct Case {
    const char* what;
    int cores;
    std::uint64_t ram;
    std::optional<std::uint64_t> nvidia_vram;
    std::optional<int> cuda;
    Tier tier;
  } cases[] = {
      {"4 cores, 8 GiB", 4, 8 * kGiB, {}, {}, Tier::Standard},
      {"4 cores, 8 GiB less a byte", 4, 8 * kGiB - 1024, {}, {}, Tier::Compatibility},
      {"3 cores, much memory", 3, 64 * kGiB, {}, {}, Tier::Compatibility},
      {"CUDA 13.0 with 4 GiB on 2 cores", 2, 2 * kGiB, 4 * kGiB, 13000, Tier::Advanced},
      {"CUDA 13.0 with a byte short of 4 GiB", 2, 2 * kGiB, 4 * kGiB - 1, 13000, Tier::Compatibility},
      {"CUDA 12.9 with 8 GiB", 2, 2 * kGiB, 8 * kGiB, 12090, Tier::Compatibility},
      {"CUDA 13.1 with 8 GiB", 2, 2 * kGiB, 8 * kGiB, 13010, Tier::Advanced},
  };
  for (const Case& c : cases) {
    Tree t;
    t.cpus(c.cores, false);
    t.memory(c.ram);
    FakeNvml nvml;
    nvml.cuda = c.cuda;
    if (c.nvidia_vram) {
      t.card("card0", "0x10de", "0x2786", "0000:01:00.0");
      nvml.memory["0000:01:00.0"] = *c.nvidia_vram;
    }
    const HardwareProfile p = hardware_profile_read(t.root, &nvml);
    EXPECT_EQ(p.tier, c.tier) << c.what;
  }
}

// Six entries under drm come down to two cards: nodes with the same slot are merged, and the
// connector, the render node and the framebuffer are left out.
TEST(HardwareProfile, GraphicsCards) {
  Tree t;
  t.cpus(2, false);
  t.card("card1", "0x10de", "0x2786", "0000:01:00.0");
  // The same card reached through a second node, and a connector and a render node of it.
  t.card("card2", "0x10de", "0x2786", "0000:01:00.0");
  t.write("sys/class/drm/card1-HDMI-A-1/status", "connected\n");
  t.write("sys/class/drm/renderD128/dev", "226:128\n");
  // A platform framebuffer is not a card.
  t.write("sys/class/drm/card0/device/uevent", "DRIVER=simple-framebuffer\n");
  t.card("card10", "0x1002", "0x73df", "0000:03:00.0", 12 * kGiB);
  // The expected name joins the vendor line and the device line below it. The line with two tabs
  // describes a subsystem and must not be taken for a device.
  t.write("usr/share/misc/pci.ids",
          "# ids\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t73df  Navi 22 [Radeon RX 6700 XT]\n"
          "\t\t1002 0e36  subsystem\n10de  NVIDIA Corporation\n");
  FakeNvml nvml;
  nvml.memory["0000:01:00.0"] = 12 * kGiB;
  const HardwareProfile p = hardware_profile_read(t.root, &nvml);
  ASSERT_EQ(p.gpus.size(), 2u);
  EXPECT_EQ(p.gpus[0].name, "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(p.gpus[0].vram_bytes, 12 * kGiB);
  EXPECT_EQ(p.gpus[0].driver, "580.95");
  EXPECT_TRUE(p.gpus[0].cuda);
  // card10 comes after card1 and card2: cards are ordered by number, not by name.
  EXPECT_EQ(p.gpus[1].name, "Advanced Micro Devices, Inc. [AMD/ATI] Navi 22 [Radeon RX 6700 XT]");
  EXPECT_EQ(p.gpus[1].vram_bytes, 12 * kGiB);
  EXPECT_EQ(p.gpus[1].driver, std::nullopt);
  EXPECT_FALSE(p.gpus[1].cuda);
  EXPECT_EQ(p.tier, Tier::Advanced);
  // Both searches must give the same position, so the first card's object has to follow directly
  // on the "gpus" key. 12884901888 is 12 GiB in bytes.
  EXPECT_EQ(json_write(hardware_profile_to_json(p))
                .find("\"gpus\":[{\"name\":\"NVIDIA GeForce RTX 4070\","
                      "\"vramBytes\":12884901888,\"driver\":\"580.95\","
                      "\"cuda\":true}"),
            json_write(hardware_profile_to_json(p)).find("\"gpus\""));
}

// The driver text keeps the first two parts of the version and pads the second to two digits:
// "575.8.1" gives "575.08". A version that cannot be read gives no driver, but the card stays in
// the list.
TEST(HardwareProfile, NvidiaDriverText) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> driver;
  } cases[] = {
      {"580.95.05", "580.95"},   {"580.08", "580.08"},         {"575.8.1", "575.08"},
      {"garbage", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Tree t;
    t.card("card0", "0x10de", "0x1eb8", "0000:00:1e.0");
    FakeNvml nvml;
    nvml.driver = c.version;
    const HardwareProfile p = hardware_profile_read(t.root, &nvml);
    ASSERT_EQ(p.gpus.size(), 1u);
    EXPECT_EQ(p.gpus[0].driver, c.driver) << c.version.value_or("none");
    // The CUDA version stays at 13000 in every row, so a card without a readable driver must lose
    // the flag for that reason alone.
    EXPECT_EQ(p.gpus[0].cuda, c.driver.has_value());
    // No NVML and no vram file: nothing known about the memory, no name but the ids.
    EXPECT_EQ(p.gpus[0].vram_bytes, 0u);
  }
  Tree t;
  t.card("card0", "0x10de", "0x1eb8", "0000:00:1e.0");
  const HardwareProfile p = hardware_profile_read(t.root, nullptr);
  ASSERT_EQ(p.gpus.size(), 1u);
  // With neither NVML nor a pci.ids file, the name is built from the vendor and device ids without
  // their "0x".
  EXPECT_EQ(p.gpus[0].name, "PCI 10de:1eb8");
  EXPECT_EQ(p.gpus[0].driver, std::nullopt);
}

TEST(HardwareProfile, NvmlThroughItsLibrary) {
  // A library that cannot be loaded gives a null source, which hardware_profile_read accepts as
  // "no NVML".
  EXPECT_EQ(nvml_open("/nonexistent/libnvidia-ml.so.1"), nullptr);
  // Unlike FakeNvml, this goes through the loading of a real shared library and its C entry
  // points. That library knows the slot 0000:01:00.0 and answers an error for others.
  auto nvml = nvml_open(std::string(ZV_FAKE_NVML).c_str());
  ASSERT_NE(nvml, nullptr);
  Tree t;
  t.card("card0", "0x10de", "0x2882", "0000:01:00.0");
  // A second NVIDIA card the library does not know keeps the driver but has no memory figure.
  t.card("card1", "0x10de", "0x2803", "0000:02:00.0");
  const HardwareProfile p = hardware_profile_read(t.root, nvml.get());
  ASSERT_EQ(p.gpus.size(), 2u);
  EXPECT_EQ(p.gpus[0].name, "NVIDIA GeForce RTX 4060");
  EXPECT_EQ(p.gpus[0].vram_bytes, 8 * kGiB);
  EXPECT_EQ(p.gpus[0].driver, "580.95");
  EXPECT_TRUE(p.gpus[0].cuda);
  EXPECT_EQ(p.gpus[1].vram_bytes, 0u);
  EXPECT_EQ(p.gpus[1].name, "PCI 10de:2803");
  // One capable card is enough: the first has 8 GiB and CUDA 13.0, and the second without a memory
  // figure does not lower the tier.
  EXPECT_EQ(p.tier, Tier::Advanced);
}

}  // namespace
}  // namespace zv
