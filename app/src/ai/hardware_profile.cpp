/*
 * Builds a hardware profile from text files under a root folder and from the NVIDIA library, then
 * derives a tier from it. The form without arguments picks the root, opens the library and hands
 * both to the two-argument form, which runs the readers in turn and calls hardware_tier last,
 * since the tier depends on what they filled in. Readers turn a missing or malformed source into
 * an empty, zero or fallback value instead of an error. DlNvml must load successfully before it is
 * asked anything, and it unloads the library when destroyed.
 */
#include "app/src/ai/hardware_profile.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "zorvane-base/src/text/utf8.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint32_t kNvidiaVendor = 0x10de;

// Copies until the stream ends instead of asking for the size first, because files under /proc and
// /sys do not report their real length.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole trimmed text must be one number that fits T; a sign, trailing characters, overflow or
// an empty text gives nothing. The "0x" is cut by hand because from_chars does not accept it:
// "0x10de\n" in base 16 becomes "10de" and reads as 4318.
template <typename T>
std::optional<T> parse_uint(std::string_view text, int base = 10) {
  text = utf8_trim(text);
  if (base == 16 && text.starts_with("0x")) text.remove_prefix(2);
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> read_uint(const fs::path& p, int base = 10) {
  auto text = read_text(p);
  if (!text) return std::nullopt;
  return parse_uint<std::uint64_t>(*text, base);
}

// "cpu12" -> 12; anything else (cpufreq, cpuidle, online) is no processor.
std::optional<unsigned> numbered(const std::string& name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  return parse_uint<unsigned>(std::string_view(name).substr(prefix.size()));
}

// Sorted by number, so card2 comes before card10 and the result does not depend on the folder's
// own order. A folder that cannot be opened gives an empty list, and an error on the way keeps the
// entries found so far.
std::vector<std::pair<unsigned, fs::path>> numbered_entries(const fs::path& dir, std::string_view prefix) {
  std::vector<std::pair<unsigned, fs::path>> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto n = numbered(it->path().filename().string(), prefix)) out.emplace_back(*n, it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string cpu_brand(const fs::path& root) {
  std::ifstream in(root / "proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    return utf8_lossy(utf8_trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

// Counts the processors the calling thread may run on, and falls back to 1 so that the count is
// never zero.
std::uint32_t affinity_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::uint32_t>(n) : 1;
}

// Hyperthreads of one core share the pair of package and core id, so the set counts them once; the
// package is part of the pair because core ids repeat between sockets. If cpu0 and cpu4 both
// report package 0 and core 0, they add one core. The result is 0 when no topology can be read,
// which the caller must handle.
std::uint32_t physical_cores(const fs::path& root) {
  std::set<std::pair<std::uint64_t, std::uint64_t>> cores;
  for (const auto& [n, dir] : numbered_entries(root / "sys/devices/system/cpu", "cpu")) {
    auto package = read_uint(dir / "topology/physical_package_id");
    auto core = read_uint(dir / "topology/core_id");
    if (package && core) cores.emplace(*package, *core);
  }
  return static_cast<std::uint32_t>(cores.size());
}

void read_memory(const fs::path& root, HardwareProfile& p) {
  std::ifstream in(root / "proc/meminfo");
  std::string line;
  // The "kB" of meminfo means 1024 bytes: "16384 kB" becomes 16384 * 1024 = 16777216. An
  // unreadable number counts as 0.
  auto kib = [](std::string_view rest) -> std::uint64_t {
    rest = utf8_trim(rest);
    if (rest.ends_with("kB")) rest = utf8_trim(rest.substr(0, rest.size() - 2));
    return parse_uint<std::uint64_t>(rest).value_or(0) * 1024;
  };
  while (std::getline(in, line)) {
    std::string_view l = line;
    if (l.starts_with("MemTotal:")) p.ram_total_bytes = kib(l.substr(9));
    if (l.starts_with("MemAvailable:")) p.ram_available_bytes = kib(l.substr(13));
  }
}

// The value of KEY=value in a uevent file.
std::optional<std::string> uevent_value(const std::string& uevent, std::string_view key) {
  std::istringstream in(uevent);
  std::string line;
  while (std::getline(in, line)) {
    // The '=' right after the key keeps a longer key with the same beginning from matching; the
    // size test comes first so that the index stays in range.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// The vendor and device names of the PCI id list, when the system has one.
std::optional<std::string> pci_ids_name(const fs::path& root, std::uint32_t vendor, std::uint32_t device) {
  for (const char* where : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
    std::ifstream in(root / where);
    if (!in) continue;
    char vendor_hex[8], device_hex[8];
    std::snprintf(vendor_hex, sizeof vendor_hex, "%04x", vendor);
    std::snprintf(device_hex, sizeof device_hex, "%04x", device);
    std::string line, vendor_name;
    bool in_vendor = false;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A line without a leading tab starts a vendor, one tab marks a device of that vendor and
      // two tabs a subsystem, which is skipped. The next unindented line after the wanted vendor
      // therefore ends its devices.
      if (line[0] != '\t') {
        if (in_vendor) break;
        if (line.starts_with(vendor_hex) && line.size() > 6) {
          in_vendor = true;
          vendor_name = std::string(utf8_trim(std::string_view(line).substr(4)));
        }
      } else if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device_hex) == 0) {
        return utf8_lossy(vendor_name + " " + std::string(utf8_trim(std::string_view(line).substr(5))));
      }
    }
    // A known vendor with an unlisted device answers with the vendor's name alone, and the second
    // list is not consulted.
    if (in_vendor) return utf8_lossy(vendor_name);
  }
  return std::nullopt;
}

// "580.95.05" -> "580.95"; a minor below 10 keeps two digits ("580.08").
std::optional<std::string> nvidia_driver(const std::string& version) {
  const auto dot = version.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto rest = std::string_view(version).substr(dot + 1);
  auto major = parse_uint<unsigned>(std::string_view(version).substr(0, dot));
  // Without a second dot, find gives npos and the rest is taken whole, so "580.95" reads like
  // "580.95.05". A minor above 99 is refused below because it does not fit the two-digit form.
  auto minor = parse_uint<unsigned>(rest.substr(0, rest.find('.')));
  if (!major || !minor || *minor > 99) return std::nullopt;
  char out[24];
  std::snprintf(out, sizeof out, "%u.%02u", *major, *minor);
  return std::string(out);
}

void read_gpus(const fs::path& root, NvmlSource* nvml, HardwareProfile& p) {
  using Ids = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;
  std::set<Ids> seen;
  std::optional<std::string> driver_version;
  std::optional<int> cuda_version;
  if (nvml) {
    driver_version = nvml->driver_version();
    cuda_version = nvml->cuda_driver_version();
  }
  // card<N> alone: card0-HDMI-A-1 is a connector and renderD128 a second node of the same card.
  for (const auto& [n, card] : numbered_entries(root / "sys/class/drm", "card")) {
    const fs::path dev = card / "device";
    auto uevent = read_text(dev / "uevent");
    // Only cards on the PCI bus are hardware: simpledrm and vkms are platform devices.
    auto slot = uevent ? uevent_value(*uevent, "PCI_SLOT_NAME") : std::nullopt;
    if (!slot) continue;
    auto vendor = read_uint(dev / "vendor", 16).value_or(0);
    auto device = read_uint(dev / "device", 16).value_or(0);
    Ids ids{vendor, device, read_uint(dev / "subsystem_vendor", 16).value_or(0),
            read_uint(dev / "subsystem_device", 16).value_or(0), read_uint(dev / "revision", 16).value_or(0)};
    // Cards that agree in all five ids give one entry, that of the lowest card number; an id that
    // cannot be read takes part as 0.
    if (!seen.insert(ids).second) continue;

    GpuInfo g;
    // True only with a library at hand, so the uses of nvml below need no null test of their own.
    // The name comes from the library, then from the PCI list, then from the bare ids, as in "PCI
    // 10de:0001", and so is never empty.
    const bool nvidia = vendor == kNvidiaVendor && nvml != nullptr;
    if (nvidia) g.name = nvml->name(*slot).value_or("");
    if (g.name.empty()) {
      g.name = pci_ids_name(root, static_cast<std::uint32_t>(vendor), static_cast<std::uint32_t>(device))
                   .value_or("");
    }
    if (g.name.empty()) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "PCI %04x:%04x", static_cast<unsigned>(vendor),
                    static_cast<unsigned>(device));
      g.name = hex;
    }
    // The driver's own sysfs file wins over the library. When neither answers, the size stays 0,
    // which keeps the card out of the advanced tier.
    if (auto vram = read_uint(dev / "mem_info_vram_total")) {
      g.vram_bytes = *vram;
    } else if (nvidia) {
      g.vram_bytes = nvml->memory_total(*slot).value_or(0);
    }
    // CUDA needs both a readable driver version and a high enough CUDA version: 12.9 arrives as
    // 12090 and fails, 13.0 as 13000 and passes.
    if (nvidia && driver_version) {
      g.driver = nvidia_driver(*driver_version);
      // NVIDIA's CUDA 13.0 driver API arrived with the 580 drivers the studio's CUDA build needs.
      g.cuda = g.driver.has_value() && cuda_version.value_or(0) >= 13000;
    }
    p.gpus.push_back(std::move(g));
  }
}

// NVML's C interface as its documentation gives it; only what the profile calls.
using NvmlReturn = int;
using NvmlDevice = void*;
// The library writes into this through a pointer, so the order and width of the fields must stay
// as they are.
struct NvmlMemory {
  unsigned long long total, free, used;
};

// Owns the library handle. The function pointers lead into that library and are valid only until
// dlclose; one that was not found stays null and makes its question answer nothing.
class DlNvml final : public NvmlSource {
 public:
  explicit DlNvml(void* lib) : lib_(lib) {}
  ~DlNvml() override {
    // Shutdown has to run before dlclose, which may unmap the code it points to.
    if (shutdown_) shutdown_();
    ::dlclose(lib_);
  }

  bool load() {
    auto init = sym<NvmlReturn (*)()>("nvmlInit_v2");
    shutdown_ = sym<NvmlReturn (*)()>("nvmlShutdown");
    driver_ = sym<NvmlReturn (*)(char*, unsigned)>("nvmlSystemGetDriverVersion");
    cuda_ = sym<NvmlReturn (*)(int*)>("nvmlSystemGetCudaDriverVersion_v2");
    // Falls back to the unversioned name for drivers that lack the newer one.
    if (!cuda_) cuda_ = sym<NvmlReturn (*)(int*)>("nvmlSystemGetCudaDriverVersion");
    by_bus_ = sym<NvmlReturn (*)(const char*, NvmlDevice*)>("nvmlDeviceGetHandleByPciBusId_v2");
    memory_ = sym<NvmlReturn (*)(NvmlDevice, NvmlMemory*)>("nvmlDeviceGetMemoryInfo");
    name_ = sym<NvmlReturn (*)(NvmlDevice, char*, unsigned)>("nvmlDeviceGetName");
    if (!init || !shutdown_ || init() != 0) {
      // Cleared so that the destructor does not shut down a library that never initialised; it
      // still closes the handle.
      shutdown_ = nullptr;
      return false;
    }
    return true;
  }

  std::optional<std::string> driver_version() override {
    char buf[96] = {};
    // The zeroed buffer is offered one byte short, so its last byte always ends the string.
    if (!driver_ || driver_(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
  }
  std::optional<int> cuda_driver_version() override {
    int v = 0;
    if (!cuda_ || cuda_(&v) != 0) return std::nullopt;
    return v;
  }
  std::optional<std::uint64_t> memory_total(const std::string& slot) override {
    NvmlDevice d = nullptr;
    NvmlMemory m{};
    // Evaluated left to right: the handle in d is used only after the lookup by bus address has
    // filled it.
    if (!by_bus_ || !memory_ || by_bus_(slot.c_str(), &d) != 0 || memory_(d, &m) != 0) return std::nullopt;
    return m.total;
  }
  std::optional<std::string> name(const std::string& slot) override {
    NvmlDevice d = nullptr;
    char buf[128] = {};
    if (!by_bus_ || !name_ || by_bus_(slot.c_str(), &d) != 0 || name_(d, buf, sizeof buf - 1) != 0) {
      return std::nullopt;
    }
    return utf8_lossy(buf);
  }

 private:
  template <typename F>
  F sym(const char* name) {
    return reinterpret_cast<F>(::dlsym(lib_, name));
  }
  void* lib_;
  NvmlReturn (*shutdown_)() = nullptr;
  NvmlReturn (*driver_)(char*, unsigned) = nullptr;
  NvmlReturn (*cuda_)(int*) = nullptr;
  NvmlReturn (*by_bus_)(const char*, NvmlDevice*) = nullptr;
  NvmlReturn (*memory_)(NvmlDevice, NvmlMemory*) = nullptr;
  NvmlReturn (*name_)(NvmlDevice, char*, unsigned) = nullptr;
};

}  // namespace

std::unique_ptr<NvmlSource> nvml_open(const char* library) {
  void* lib = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return nullptr;
  auto nvml = std::make_unique<DlNvml>(lib);
  // Returning here destroys the DlNvml, which closes the library again.
  if (!nvml->load()) return nullptr;
  return nvml;
}

// One suitable card is enough for the advanced tier, whatever the processor and memory. Without
// one, 6 cores and 16 GiB give standard, while 2 cores give compatibility however large the
// memory.
Tier hardware_tier(const HardwareProfile& p) {
  for (const GpuInfo& g : p.gpus) {
    if (g.cuda && g.vram_bytes >= 4 * kGiB) return Tier::Advanced;
  }
  if (p.physical_cores >= 4 && p.ram_total_bytes >= 8 * kGiB) return Tier::Standard;
  return Tier::Compatibility;
}

const char* tier_name(Tier t) {
  switch (t) {
    case Tier::Advanced:
      return "advanced";
    case Tier::Standard:
      return "standard";
    case Tier::Compatibility:
      // Leaves the switch for the shared return, so a value outside the enum also gets a name.
      break;
  }
  return "compatibility";
}

HardwareProfile hardware_profile_read(const fs::path& root, NvmlSource* nvml) {
  HardwareProfile p;
  // A reader that throws (an allocation failure on a huge file) still leaves a profile to answer.
  try {
    p.threads = affinity_threads();
    p.cpu = cpu_brand(root);
    const std::uint32_t cores = physical_cores(root);
    // Cores are counted for the whole machine but threads only for this process, so a process
    // pinned to 2 processors of an 8-core machine reports 8 cores and 2 threads.
    p.physical_cores = cores > 0 ? cores : p.threads;
    read_memory(root, p);
    read_gpus(root, nvml, p);
  } catch (...) {
  }
  // Outside the try, so a profile cut short by an exception still gets a tier from the fields read
  // before it.
  p.tier = hardware_tier(p);
  return p;
}

HardwareProfile hardware_profile_read() {
  fs::path root = "/";
  const char* library = "libnvidia-ml.so.1";
#ifdef ZORVANE_TEST_HOOKS
  if (const char* r = std::getenv("ZORVANE_TEST_HARDWARE_ROOT")) root = r;
  if (const char* l = std::getenv("ZORVANE_TEST_NVML")) library = l;
#endif
  auto nvml = nvml_open(library);
  // The profile only borrows the pointer during the call; the library is closed on return.
  return hardware_profile_read(root, nvml.get());
}

JsonValue hardware_profile_to_json(const HardwareProfile& p) {
  JsonValue o = JsonValue::object();
  o.set("cpu", p.cpu);
  o.set("physicalCores", p.physical_cores);
  o.set("threads", p.threads);
  o.set("ramTotalBytes", p.ram_total_bytes);
  o.set("ramAvailableBytes", p.ram_available_bytes);
  JsonValue gpus = JsonValue::array();
  for (const GpuInfo& g : p.gpus) {
    JsonValue j = JsonValue::object();
    j.set("name", g.name);
    j.set("vramBytes", g.vram_bytes);
    j.set("driver", JsonValue::opt(g.driver));
    j.set("cuda", g.cuda);
    gpus.push(std::move(j));
  }
  o.set("gpus", std::move(gpus));
  o.set("tier", tier_name(p.tier));
  return o;
}

}  // namespace zv
