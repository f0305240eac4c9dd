// What the machine offers the AI features: processor, memory, graphics cards and the tier derived from
// them. Read from /proc and /sys under a root folder (a fixture tree in tests) and, for NVIDIA cards,
// from NVIDIA's management library when its driver installed it. Nothing is cached: every call reads anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct GpuInfo {
  std::string name;
  std::uint64_t vram_bytes = 0;
  std::optional<std::string> driver;  // NVIDIA only: "580.95"
  bool cuda = false;
};

enum class Tier : std::uint8_t { Compatibility = 0, Standard = 1, Advanced = 2 };

struct HardwareProfile {
  std::string cpu;
  std::uint32_t physical_cores = 1;
  std::uint32_t threads = 1;
  std::uint64_t ram_total_bytes = 0;
  std::uint64_t ram_available_bytes = 0;
  std::vector<GpuInfo> gpus;
  Tier tier = Tier::Compatibility;
};

// The part of NVIDIA's management library the profile uses. Each answer is nothing when the library
// cannot tell.
class NvmlSource {
 public:
  virtual ~NvmlSource() = default;
  virtual std::optional<std::string> driver_version() = 0;  // "580.95.05"
  virtual std::optional<int> cuda_driver_version() = 0;     // 1000 × major + 10 × minor: 13000 for 13.0
  // The card at a PCI address ("0000:01:00.0"), as sysfs names it.
  virtual std::optional<std::uint64_t> memory_total(const std::string& pci_slot) = 0;
  virtual std::optional<std::string> name(const std::string& pci_slot) = 0;
};

// The library of the installed driver through dlopen (`library` names the file to open); null when it
// is missing or does not initialise.
std::unique_ptr<NvmlSource> nvml_open(const char* library = "libnvidia-ml.so.1");

// Reads the profile under `root` ("/" on a real machine). `nvml` may be null (no NVIDIA library).
// `threads` comes from the process's own affinity, never from `root`. Never fails.
HardwareProfile hardware_profile_read(const std::filesystem::path& root, NvmlSource* nvml);
// The machine itself.
HardwareProfile hardware_profile_read();

// "compatibility", "standard" or "advanced" by the rule: a CUDA card of at least 4 GiB, else at least
// 4 physical cores with at least 8 GiB of memory.
Tier hardware_tier(const HardwareProfile& p);
const char* tier_name(Tier t);

JsonValue hardware_profile_to_json(const HardwareProfile& p);

}  // namespace zv
