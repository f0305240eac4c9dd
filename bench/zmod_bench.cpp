// Module packages side by side with the tools a user would reach for: a file's hash (as packing and the
// verified download take it) over 256 MiB against `openssl dgst -sha256` (goal: at least 0.9 times its
// speed), installing a 2,000-file, 200 MiB package (every file hashed on its way to disk, then one sync of
// the file system) against `unzip -q` followed by `openssl dgst -sha256` of every file (hashing as the
// project does: coreutils' sha256sum is a fifth of its speed here) and `sync -f` of the folder (goal: at
// most 1.3 times its time), and reading a 10,000-file manifest against `nlohmann::json::parse` (goal: at
// most 1.5 times). The inputs are made once under /tmp and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/shell_command.h"
#include "tools/zmod/src/hex_text.h"
#include "tools/zmod/src/install.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/manifest.h"
#include "tools/zmod/src/package_writer.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/text/hex.h"

namespace {
namespace fs = std::filesystem;
using namespace zv::zmod;

// One temporary folder for the whole run. Every input and install target lives under `root`, so
// removing that folder in the destructor clears them together.
struct Workspace {
  fs::path root;
  Workspace() {
    char tmpl[] = "/tmp/zv-zmod-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Workspace() {
    // The `error_code` form keeps a failed removal from throwing out of a destructor, which would
    // end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The folder is made on the first call and removed when the process's statics are destroyed at a
// normal exit.
Workspace& workspace() {
  static Workspace w;
  return w;
}

// Text-like content: words drawn from a small vocabulary, so it deflates about as scripts do.
std::string text_bytes(std::mt19937_64& rng, std::size_t n) {
  static const char* words[] = {"const ", "function ", "return ", "module",          ".exports",
                                " = ",    "{",         "}\n",     "export default ", "import ",
                                "from ",  "'./",       "audio",   "piste",           "niveau",
                                ";\n",    "0x3f",      "let ",    "await ",          "async "};
  std::string out;
  // The loop stops at the first word reaching `n`, so the longest word (15 characters) can take
  // the text to n + 14 at most, and the reserve avoids any reallocation.
  out.reserve(n + 16);
  while (out.size() < n) out += words[rng() % std::size(words)];
  // Cuts the last word so that the size is exactly `n`.
  out.resize(n);
  return out;
}

// Written once, on the first call, from a fixed seed. Both hash benchmarks call this before their
// loop, so they read the same file and its making is not timed.
const fs::path& big_file() {
  static const fs::path p = [] {
    const fs::path path = workspace().root / "big.bin";
    std::mt19937_64 rng(42);
    std::ofstream out(path, std::ios::binary);
    // 131,072 words of 8 bytes make 1 MiB, and 256 such blocks give the 256 * 1024 * 1024 bytes
    // that both hash benchmarks report per iteration.
    std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
    for (int i = 0; i < 256; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
    return path;
  }();
  return p;
}

void BM_Sha256File(benchmark::State& state) {
  const fs::path& p = big_file();
  for (auto _ : state) {
    auto r = zv::sha256_file(p, nullptr);
    benchmark::DoNotOptimize(r.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * 1024 * 1024);
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_OpensslDgstSha256(benchmark::State& state) {
  const fs::path& p = big_file();
  for (auto _ : state) {
    if (!zv::bench::shell_command_ok("openssl dgst -sha256 '" + p.string() + "' >/dev/null"))
      state.SkipWithError("openssl");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * 1024 * 1024);
}
// Wall time is needed here: openssl works in a child process, whose CPU time is not counted as
// this thread's.
BENCHMARK(BM_OpensslDgstSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The key pair is new in each run, so the ring that holds its public key has to travel with the
// package.
struct Package {
  fs::path path;
  KeyRing ring;
};

const Package& package() {
  static const Package pkg = [] {
    Package out;
    out.path = workspace().root / "big.zmod";
    auto pair = zmod_keygen().value();
    // The key is added under the name that the manifest gives as its `keyId`.
    out.ring = zmod_keyring_add(KeyRing{}, "bench", zv::hex_lower_encode(pair.public_key)).value();
    std::mt19937_64 rng(7);
    std::vector<std::pair<std::string, std::string>> files;
    std::string listed;
    for (int i = 0; i < 2000; ++i) {
      // Spreads the files over 40 folders of 50: file 41 becomes assets/1/f41.js.
      std::string path = "assets/" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".js";
      // Sizes run from 102,400 to 102,496 bytes.
      std::string data = text_bytes(rng, 100 * 1024 + static_cast<std::size_t>(i % 97));
      if (i) listed += ",";
      listed += R"({"path":")" + path + R"(","size":)" + std::to_string(data.size()) + R"(,"sha256":")" +
                zv::sha256_hex(data) + "\"}";
      // The moves come last because the manifest entry above still reads `path` and `data`.
      files.emplace_back(std::move(path), std::move(data));
    }
    // This one string is both signed and stored, so the signature covers the exact bytes in the
    // package.
    const std::string manifest =
        R"({"manifestVersion":1,"id":"bench","version":"1.0.0","name":{"fr":"Banc"},"publisher":"p","keyId":"bench",)"
        R"("minCoreVersion":"1.0.0","platforms":["windows-x86_64"],"files":[)" +
        listed + "]}";
    auto w = PackageWriter::create(out.path).value();
    (void)w->add("manifest.json", manifest);
    (void)w->add("manifest.sig", zv::hex_lower_encode(zmod_sign(pair.seed, manifest).value()));
    // These are the same bytes that were hashed for the manifest, in the order it lists them.
    for (const auto& [path, data] : files) (void)w->add(path, data);
    (void)w->finish();
    return out;
  }();
  return pkg;
}

void BM_ZmodInstallPackage(benchmark::State& state) {
  const Package& pkg = package();
  const fs::path dest = workspace().root / "installed";
  for (auto _ : state) {
    // Removing the previous install stays off the clock, and each iteration starts without a
    // destination folder.
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
    auto r = zmod_install_package(pkg.path, pkg.ring, dest);
    if (!r.ok()) state.SkipWithError(r.error().debug().c_str());
  }
}
BENCHMARK(BM_ZmodInstallPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_UnzipOpensslSync(benchmark::State& state) {
  const Package& pkg = package();
  const fs::path dest = workspace().root / "unzipped";
  // The `&&` chain stops at the first failing step. `-print0` and `-0` pass the names
  // NUL-separated, and xargs gives many files to each openssl process instead of starting one per
  // file. The final sync puts the flush to disk inside the measured time.
  const std::string cmd =
      "unzip -q -o '" + pkg.path.string() + "' -d '" + dest.string() + "' && cd '" + dest.string() +
      "' && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null && sync -f .";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
    if (!zv::bench::shell_command_ok(cmd)) state.SkipWithError("unzip, openssl or sync");
  }
}
BENCHMARK(BM_UnzipOpensslSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Only parsed, never installed: no such files exist, and each digest is that of the entry's number
// as text.
const std::string& manifest_text() {
  static const std::string text = [] {
    std::string files;
    for (int i = 0; i < 10000; ++i) {
      std::string digest = zv::sha256_hex(std::to_string(i));
      if (i) files += ",\n    ";
      // Entry 123 gets the path "ressources/dossier 23/fichier-123.json" and the size 1123.
      files += R"({"path": "ressources/dossier )" + std::to_string(i % 100) + "/fichier-" +
               std::to_string(i) + R"(.json", "size": )" + std::to_string(1000 + i) + R"(, "sha256": ")" +
               digest + "\"}";
    }
    return R"({"manifestVersion": 1, "id": "gros-module", "version": "2.4.1", "name": {"fr": "Gros module"},)"
           R"( "publisher": "p", "keyId": "k", "minCoreVersion": "1.0.0", "platforms": ["windows-x86_64"],)"
           R"( "dependencies": {"core.audio": "^1.2", "autre": ">=0.3, <2"}, "files": [)" +
           files + "]}";
  }();
  return text;
}

void BM_ZmodParseManifest(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    auto m = zmod_parse_manifest(text);
    if (!m.ok()) state.SkipWithError(m.error().debug().c_str());
    benchmark::DoNotOptimize(m.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Parsing runs in this thread on text already in memory, so the default CPU time is a fair
// measure.
BENCHMARK(BM_ZmodParseManifest)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseManifest(benchmark::State& state) {
  const std::string& text = manifest_text();
  for (auto _ : state) {
    // With these arguments `parse` throws on malformed text, so there is no result to check.
    // Freeing the parsed tree at the end of the loop body is timed too.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseManifest)->Unit(benchmark::kMillisecond);

}  // namespace
