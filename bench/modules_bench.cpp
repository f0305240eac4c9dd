// The module system side by side with the tools a user would reach for:
// - the verified download of 512 MiB from the loopback server, its sync and final hash included,
//   against `curl | tee <file> | openssl dgst -sha256` from the same server, which hashes the bytes on
//   their way to the file, then the digest's comparison and `sync <file>` (goal: at most 1.25 times its
//   time). OpenSSL hashes as the project does; coreutils' sha256sum, at a fifth of its speed here, would
//   set the reference's pace;
// - 1,000 reads of a 1 MiB module file through the scheme's answer (lookup, read, size and SHA-256
//   check) against a plain read of the file and its SHA-256 (goal: at least 0.8 times its speed).
// The inputs are made once under /tmp and removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "app/src/download/download.h"
#include "app/src/jobs/job_handle.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/modules/module_files.h"
#include "app/src/modules/module_manager.h"
#include "app/src/store/modules_db.h"
#include "app/src/store/store.h"
#include "bench/shell_command.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "tools/zmod/src/hex_text.h"
#include "tools/zmod/src/install.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/package_writer.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/text/hex.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

constexpr std::uint64_t kDownloadSize = 512ull << 20;
constexpr std::size_t kServedSize = 1 << 20;

const fs::path& workspace() {
  static zv::testing::TempDir w;
  return w.path();
}

void write_random(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
    for (auto& w : block) w = rng();
    const std::uint64_t n = std::min<std::uint64_t>(size - done, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
  }
}

struct Served {
  std::unique_ptr<zv::testing::LoopbackServer> server;
  std::string sha256;
};

const Served& served() {
  static const Served s = [] {
    Served out;
    out.server = std::make_unique<zv::testing::LoopbackServer>(workspace() / "served");
    write_random(out.server->root() / "big.bin", kDownloadSize, 42);
    out.sha256 = zv::sha256_file(out.server->root() / "big.bin", nullptr).value();
    return out;
  }();
  return s;
}

// A job manager over a database of its own, to run the download as a job body does.
struct Jobs {
  StoreHandle store;
  JobManagerHandle manager;
};

Jobs& jobs() {
  static Jobs j = [] {
    Jobs out;
    out.store = open_database(workspace() / "zorvane.db").value();
    out.manager = JobManager::start(out.store, 2, nullptr, nullptr).value();
    return out;
  }();
  return j;
}

void BM_DownloadVerified(benchmark::State& state) {
  const Served& s = served();
  if (!s.server->ok()) return state.SkipWithError("loopback server");
  const fs::path dest = workspace() / "ours.bin";
  const std::string url = s.server->url("big.bin");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dest);
    state.ResumeTiming();
    std::promise<AppResult<void>> done;
    JobTask t;
    t.kind = "bench.download";
    t.params = JsonValue::object();
    t.body = [&](JobHandle& h) {
      AppResult<void> r = download_verified(h, url, dest, kDownloadSize, s.sha256, nullptr);
      done.set_value(r);
      return r;
    };
    (void)jobs().manager->enqueue(std::move(t));
    AppResult<void> r = done.get_future().get();
    if (!r.ok()) state.SkipWithError(apperror_display(r.error()).c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_DownloadVerified)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlTeeOpensslSync(benchmark::State& state) {
  const Served& s = served();
  if (!s.server->ok()) return state.SkipWithError("loopback server");
  const fs::path dest = workspace() / "curl.bin";
  const std::string cmd = "[ \"$(curl -sS '" + s.server->url("big.bin") + "' | tee '" + dest.string() +
                          "' | openssl dgst -sha256 -r | cut -c1-64)\" = " + s.sha256 + " ] && sync '" +
                          dest.string() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(dest);
    state.ResumeTiming();
    if (!zv::bench::shell_command_ok(cmd)) state.SkipWithError("curl, tee, openssl or the digest");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kDownloadSize));
}
BENCHMARK(BM_CurlTeeOpensslSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A module "bench" 1.0.0 installed with a 1 MiB file, as the scheme serves it.
struct Installed {
  modules::ModuleManagerHandle manager;
  fs::path file;
};

const Installed& installed() {
  static const Installed inst = [] {
    Installed out;
    const fs::path root = workspace() / "modules";
    const fs::path data = workspace() / "payload.bin";
    write_random(data, kServedSize, 7);
    const std::string payload(std::istreambuf_iterator<char>(std::ifstream(data, std::ios::binary).rdbuf()),
                              {});
    auto pair = zmod::zmod_keygen().value();
    auto ring = zmod::zmod_keyring_add({}, "bench", hex_lower_encode(pair.public_key)).value();
    const std::string manifest =
        R"({"manifestVersion":1,"id":"bench","version":"1.0.0","name":{"fr":"Banc"},"publisher":"p",)"
        R"("keyId":"bench","minCoreVersion":"1.0.0","platforms":["linux-x86_64"],"files":[)"
        R"({"path":"assets/payload.bin","size":)" +
        std::to_string(payload.size()) + R"(,"sha256":")" + sha256_hex(payload) + "\"}]}";
    const fs::path pkg = workspace() / "bench.zmod";
    auto w = zmod::PackageWriter::create(pkg).value();
    (void)w->add("manifest.json", manifest);
    (void)w->add("manifest.sig", hex_lower_encode(zmod::zmod_sign(pair.seed, manifest).value()));
    (void)w->add("assets/payload.bin", payload);
    (void)w->finish();
    (void)zmod::zmod_install_package(pkg, ring, root / "bench" / "1.0.0");
    (void)modules_record_install(*jobs().store, "bench", "1.0.0", std::nullopt, 1);
    out.manager = modules::modules_init(jobs().store, root, ring, "1.0.0", std::nullopt, {}).value();
    out.file = root / "bench" / "1.0.0" / "assets" / "payload.bin";
    return out;
  }();
  return inst;
}

void BM_ModuleSchemeRead(benchmark::State& state) {
  const Installed& inst = installed();
  for (auto _ : state) {
    auto r = modules::module_scheme_response(*inst.manager, "/bench/assets/payload.bin");
    if (r.status != 200) state.SkipWithError("not served");
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kServedSize));
}
BENCHMARK(BM_ModuleSchemeRead)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_PlainReadThenSha256(benchmark::State& state) {
  const Installed& inst = installed();
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes(kServedSize);
    const int fd = ::open(inst.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(sha256_hex(bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kServedSize));
}
BENCHMARK(BM_PlainReadThenSha256)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
