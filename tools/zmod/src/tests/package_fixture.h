// Test packages: a key pair, a manifest listing given files with their true sizes and digests, its
// signature, and zip archives holding exactly the members a test asks for (repeats, links, directory
// entries and wrong data included).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/file_text.h"
#include "testing/temp_dir.h"
#include "tools/zmod/src/hashing.h"
#include "tools/zmod/src/hex_text.h"
#include "tools/zmod/src/keyring.h"
#include "tools/zmod/src/package_writer.h"
#include "zorvane-base/src/hash/sha256.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/text/hex.h"

namespace zv::zmod::testing {

struct TestFile {
  std::string path;
  std::string data;
};

struct Member {
  std::string name;
  std::string data;
  PackageMemberOptions options = {};
};

class PackageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pair = zmod_keygen();
    ASSERT_TRUE(pair.ok());
    keys = pair.value();
    public_hex = hex_lower_encode(keys.public_key);
    auto r = zmod_keyring_add(KeyRing{}, "test-key", public_hex);
    ASSERT_TRUE(r.ok());
    ring = std::move(r).value();
  }

  // A valid manifest for `files`; `extra` is inserted as further members ("\"x\": 1, ").
  static std::string manifest_for(const std::vector<TestFile>& files, const std::string& extra = "",
                                  const std::string& key_id = "test-key") {
    std::string listed;
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::string path;
      json_write_string(path, files[i].path);
      listed += (i ? ", " : "") + std::string(R"({"path": )") + path + R"(, "size": )" +
                std::to_string(files[i].data.size()) + R"(, "sha256": ")" + sha256_hex(files[i].data) + "\"}";
    }
    std::string key;
    json_write_string(key, key_id);
    return "{" + extra +
           R"("manifestVersion": 1, "id": "demo", "version": "1.2.3", "name": {"fr": "Démo"}, )" +
           R"("publisher": "ZORVANE", "keyId": )" + key +
           R"(, "minCoreVersion": "1.0.0", "platforms": ["windows-x86_64"], "files": [)" + listed + "]}\n";
  }

  std::string sign(std::string_view bytes) const {
    auto sig = zmod_sign(keys.seed, bytes);
    EXPECT_TRUE(sig.ok());
    return hex_lower_encode(sig.value()) + "\n";
  }

  // The signed pair followed by one member per file.
  std::vector<Member> signed_members(const std::vector<TestFile>& files) const {
    const std::string manifest = manifest_for(files);
    std::vector<Member> members = {{"manifest.json", manifest}, {"manifest.sig", sign(manifest)}};
    for (const auto& f : files) members.push_back({f.path, f.data});
    return members;
  }

  std::filesystem::path write_zip(const std::string& name, const std::vector<Member>& members) const {
    const std::filesystem::path path = dir / name;
    auto w = PackageWriter::create(path);
    EXPECT_TRUE(w.ok());
    for (const auto& m : members) EXPECT_TRUE(w.value()->add(m.name, m.data, m.options).ok()) << m.name;
    EXPECT_TRUE(w.value()->finish().ok());
    return path;
  }

  zv::testing::TempDir dir;
  KeyPair keys{};
  std::string public_hex;
  KeyRing ring;
};

using zv::testing::file_text;

}  // namespace zv::zmod::testing
