// Self-update side by side with the tools a user would reach for:
// - verifying the minisign signature of a 100 MB package (BLAKE2b-512 prehash, then Ed25519) against
//   `minisign -Vm` of the same file and signature, each side reading the file (goal: at most its time);
// - downloading it from the loopback server into memory, signature check included (goal: under 2 s),
//   beside `curl -o /dev/null` of the same URL.
// The inputs are made once under /tmp and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/src/update/minisign_verify.h"
#include "app/src/update/package_file.h"
#include "app/src/update/update_service.h"
#include "bench/shell_command.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"
#include "zorvane-base/src/codec/base64.h"

namespace {
namespace fs = std::filesystem;
using namespace zv;

constexpr std::size_t kPackageSize = 100'000'000;

const fs::path& workspace() {
  static zv::testing::TempDir w;
  return w.path();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string b64(const std::string& text) {
  return base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
}

struct Signed {
  std::vector<std::uint8_t> package;
  std::string public_key_b64, signature_b64;
};

// A random package signed with a key pair of the bench's own, or (`build_key`) with the build's test key.
const Signed& signed_package(bool build_key) {
  static Signed own, build;
  Signed& s = build_key ? build : own;
  if (!s.package.empty()) return s;
  const fs::path dir = workspace() / (build_key ? "build" : "own");
  fs::create_directories(dir);
  if (!fs::exists(workspace() / "pkg")) {
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> words(kPackageSize / 8);
    for (auto& w : words) w = rng();
    std::ofstream(workspace() / "pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(kPackageSize));
  }
  std::string key = (dir / "k.sec").string();
#ifdef ZV_UPDATE_TEST_KEY
  if (build_key) key = ZV_UPDATE_TEST_KEY;
#endif
  if (!build_key && !bench::shell_command_ok("minisign -G -W -f -p '" + (dir / "k.pub").string() + "' -s '" +
                                             key + "' >/dev/null 2>&1"))
    std::abort();
  if (!bench::shell_command_ok("minisign -S -s '" + key + "' -m '" + (workspace() / "pkg").string() +
                               "' -x '" + (dir / "pkg.minisig").string() +
                               "' -t 'version:1.0.1' >/dev/null 2>&1 </dev/null"))
    std::abort();
  const std::string bytes = read_all(workspace() / "pkg");
  s.package.assign(bytes.begin(), bytes.end());
  if (!build_key) s.public_key_b64 = b64(read_all(dir / "k.pub"));
  s.signature_b64 = b64(read_all(dir / "pkg.minisig"));
  return s;
}

// As the install checks a held package: the file read again from the disk and hashed, then the
// signature checked against that hash. minisign reads its file too, so both sides read the same bytes
// from the page cache in the timed loop.
void BM_VerifyOurs(benchmark::State& state) {
  const Signed& s = signed_package(false);
  auto made = update::PackageFile::create(workspace() / "held");
  if (!made.ok()) std::abort();
  const std::unique_ptr<update::PackageFile> file = std::move(made).value();
  if (!file->append(s.package).ok() || !file->finish().ok()) std::abort();
  for (auto _ : state) {
    auto digest = file->hash_again();
    auto bytes = file->bytes();
    if (!digest.ok() || !bytes.ok()) std::abort();
    auto r = update::update_signature_verify(s.public_key_b64, s.signature_b64, "1.0.1", bytes.value(),
                                             &digest.value());
    if (!r.ok()) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackageSize);
}
BENCHMARK(BM_VerifyOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyMinisignCli(benchmark::State& state) {
  signed_package(false);
  const fs::path dir = workspace() / "own";
  const std::string cmd = "minisign -Vm '" + (workspace() / "pkg").string() + "' -x '" +
                          (dir / "pkg.minisig").string() + "' -p '" + (dir / "k.pub").string() + "' -q";
  for (auto _ : state) {
    if (!bench::shell_command_ok(cmd)) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackageSize);
}
BENCHMARK(BM_VerifyMinisignCli)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZV_UPDATE_TEST_KEY
zv::testing::LoopbackServer& server() {
  static zv::testing::LoopbackServer s(workspace() / "served");
  return s;
}

void BM_DownloadOurs(benchmark::State& state) {
  const Signed& s = signed_package(true);
  fs::create_directories(workspace() / "served");
  fs::copy_file(workspace() / "pkg", workspace() / "served" / "pkg", fs::copy_options::overwrite_existing);
  update::Release release{"1.0.1", "1.0.0", std::nullopt, server().url("pkg"), s.signature_b64};
  // The package is written to a file of its own and hashed on the way, as the update does.
  for (auto _ : state) {
    auto held = update::update_download_package(release, workspace() / "held", nullptr);
    if (!held.ok() || held.value()->size() != kPackageSize) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackageSize);
}
BENCHMARK(BM_DownloadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadCurlCli(benchmark::State& state) {
  signed_package(true);
  fs::create_directories(workspace() / "served");
  fs::copy_file(workspace() / "pkg", workspace() / "served" / "pkg", fs::copy_options::overwrite_existing);
  // Written to a file as ours is.
  const std::string cmd =
      "curl -s -o '" + (workspace() / "curl.pkg").string() + "' '" + server().url("pkg") + "'";
  for (auto _ : state) {
    if (!bench::shell_command_ok(cmd)) std::abort();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPackageSize);
}
BENCHMARK(BM_DownloadCurlCli)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
