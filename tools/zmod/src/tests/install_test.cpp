// Package installation in process: every refusal with its code and detail, in the order of the checks,
// what is left on disk, and the re-verification of an installed folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "tools/zmod/src/install.h"
#include "tools/zmod/src/tests/package_fixture.h"
#include "tools/zmod/src/zip_archive.h"

namespace zv::zmod {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::Member;
using testing::TestFile;

class Install : public testing::PackageFixture {
 protected:
  Error install_error(const fs::path& package, const fs::path& dest) {
    auto r = zmod_install_package(package, ring, dest);
    return r.ok() ? Error(Code::Io, "installed") : r.error();
  }

  std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      out.push_back(e.path().lexically_relative(root).generic_string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  const std::vector<TestFile> files = {
      {"index.js", "export default 1;\n"},
      {"img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"locales/fr/texte é.json", "{}"},
      {"empty.txt", ""},
  };
};

TEST_F(Install, ExtractsListedFilesAndTheSignedPair) {
  const auto members = signed_members(files);
  const fs::path package = write_zip("demo.zmod", members);
  const fs::path dest = dir / "staging/demo/1.2.3";

  auto r = zmod_install_package(package, ring, dest);
  ASSERT_TRUE(r.ok()) << r.error().debug();
  EXPECT_EQ(r.value().id, "demo");
  EXPECT_EQ(r.value().files.size(), files.size());

  EXPECT_EQ(tree(dest), (std::vector<std::string>{"empty.txt", "img/", "img/logo.png", "index.js", "locales/",
                                                  "locales/fr/", "locales/fr/texte é.json", "manifest.json",
                                                  "manifest.sig"}));
  for (const auto& f : files) EXPECT_EQ(file_text(dest / f.path), f.data) << f.path;
  EXPECT_EQ(file_text(dest / "manifest.json"), members[0].data);
  EXPECT_EQ(file_text(dest / "manifest.sig"), members[1].data);

  auto again = zmod_verify_installed(dest, ring);
  ASSERT_TRUE(again.ok()) << again.error().debug();
  EXPECT_EQ(again.value().version, "1.2.3");
}

TEST_F(Install, RefusalsInTheOrderOfTheChecks) {
  const std::string manifest = manifest_for(files);
  const std::string sig = sign(manifest);
  auto with = [&](std::vector<Member> extra) {
    auto m = signed_members(files);
    m.insert(m.end(), extra.begin(), extra.end());
    return m;
  };
  auto unsigned_with = [&](std::vector<Member> extra) {
    auto m = signed_members(files);
    m.erase(m.begin() + 1);
    m.insert(m.end(), extra.begin(), extra.end());
    return m;
  };
  std::vector<Member> longer = signed_members(files);
  longer[2].data += "!";
  std::vector<Member> shorter = signed_members(files);
  shorter[2].data.pop_back();
  std::vector<Member> altered = signed_members(files);
  altered[2].data[0] = 'E';
  std::vector<Member> missing = signed_members(files);
  missing.erase(missing.begin() + 3);
  const std::string bad_manifest = manifest_for(files, R"("dependencies": {"Bad": "1"}, )");
  const std::string other_key = manifest_for(files, "", "other-key");

  struct Case {
    const char* what;
    std::vector<Member> members;
    Code code;
    std::string detail;
  };
  const Case cases[] = {
      {"directory entry", with({{"img/", ""}}), Code::UnlistedFile, "img/"},
      {"backslash directory entry", with({{"img\\", ""}}), Code::UnlistedFile, "img\\"},
      {"backslash before the manifest is read", {{"a\\b.js", "x"}}, Code::UnsafePath, "a\\b.js"},
      {"climbing out", {{"../evil.js", "x"}}, Code::UnsafePath, "../evil.js"},
      {"absolute", {{"/tmp/evil.js", "x"}}, Code::UnsafePath, "/tmp/evil.js"},
      {"inner dot dot", with({{"a/../b.js", "x"}}), Code::UnsafePath, "a/../b.js"},
      {"colon", with({{"c:evil.js", "x"}}), Code::UnsafePath, "c:evil.js"},
      {"link", with({{"lien", "index.js", {false, 0120777}}}), Code::UnsafePath, "lien"},
      {"repeated member", with({{"index.js", "export default 1;\n"}}), Code::BadArchive,
       "index.js en double"},
      {"no manifest", {{"index.js", "x"}}, Code::BadArchive, "manifest.json"},
      {"unsigned and invalid", {{"manifest.json", bad_manifest}}, Code::Unsigned, ""},
      {"unsigned with an extra member", unsigned_with({{"extra.js", "x"}}), Code::Unsigned, ""},
      {"invalid and signed",
       {{"manifest.json", bad_manifest}, {"manifest.sig", sign(bad_manifest)}},
       Code::BadManifest,
       "dépendance Bad"},
      {"unknown key",
       {{"manifest.json", other_key}, {"manifest.sig", sign(other_key)}},
       Code::UnknownKey,
       "other-key"},
      {"signature of other bytes",
       {{"manifest.json", manifest}, {"manifest.sig", sign(manifest + " ")}},
       Code::BadSignature,
       "test-key"},
      {"signature not hex",
       {{"manifest.json", manifest}, {"manifest.sig", "\xff\xfe"}},
       Code::BadSignature,
       "test-key"},
      {"extra member", with({{"extra.js", "x"}}), Code::UnlistedFile, "extra.js"},
      {"listed file absent", missing, Code::MissingFile, "img/logo.png"},
      {"one byte longer", longer, Code::FileMismatch, "index.js"},
      {"one byte shorter", shorter, Code::FileMismatch, "index.js"},
      {"same size, other bytes", altered, Code::FileMismatch, "index.js"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path package = write_zip("case" + std::to_string(++n) + ".zmod", c.members);
    const Error e = install_error(package, dir / ("dest" + std::to_string(n)));
    EXPECT_EQ(e.code, c.code) << c.what << ": " << e.debug();
    EXPECT_EQ(e.detail, c.detail) << c.what;
  }
}

TEST_F(Install, NeverWritesMoreThanTheListedSizePlusOne) {
  std::vector<Member> members = signed_members(files);
  members[2].data += std::string(100000, 'x');
  const fs::path dest = dir / "dest";
  EXPECT_EQ(install_error(write_zip("long.zmod", members), dest), Error(Code::FileMismatch, "index.js"));
  EXPECT_EQ(fs::file_size(dest / "index.js"), files[0].data.size() + 1);
}

TEST_F(Install, ArchiveAndFileFaults) {
  EXPECT_EQ(install_error(dir / "absent.zmod", dir / "d1").code, Code::Io);
  EXPECT_EQ(install_error(dir / "absent.zmod", dir / "d1").detail, "No such file or directory (os error 2)");

  { std::ofstream(dir / "text.zmod") << "not a zip archive at all"; }
  EXPECT_EQ(install_error(dir / "text.zmod", dir / "d2").code, Code::BadArchive);

  // A destination that cannot be made.
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(install_error(write_zip("ok.zmod", signed_members(files)), dir / "file/sub").code, Code::Io);
}

TEST_F(Install, ChecksumFailureIsAnIoError) {
  // Stored members keep their bytes as written: change one after the archive is made.
  std::vector<Member> members = signed_members({{"a.txt", "MARKER-0123456789"}});
  members[2].options.deflate = false;
  const fs::path package = write_zip("crc.zmod", members);
  std::string bytes = file_text(package);
  const auto at = bytes.find("MARKER-0123456789");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'm';
  { std::ofstream(package, std::ios::binary | std::ios::trunc) << bytes; }
  const Error e = install_error(package, dir / "dest");
  EXPECT_EQ(e.code, Code::Io) << e.debug();
  EXPECT_EQ(e.detail, "Invalid checksum");
}

TEST_F(Install, CutsTheManifestAtFourMebibytes) {
  const std::string padding = "\"padding\": \"" + std::string(kSignedMemberCap, ' ') + "\", ";
  const std::string manifest = manifest_for(files, padding);
  std::vector<Member> members = {{"manifest.json", manifest}, {"manifest.sig", sign(manifest)}};
  const Error e = install_error(write_zip("big.zmod", members), dir / "dest");
  EXPECT_EQ(e.code, Code::BadManifest);
  EXPECT_NE(e.detail.find("line 1 column 4194304"), std::string::npos) << e.detail;
}

TEST_F(Install, WritesTheSignedPairItVerifiedEvenIfThePackageIsReplaced) {
  // Enough listed files that the installation is still extracting when the package file is swapped.
  std::vector<TestFile> many = {{"a.bin", "first"}};
  for (int i = 0; i < 200; ++i)
    many.push_back({"data/" + std::to_string(i) + ".bin", std::string(20000, char('a' + i % 26))});
  const auto members = signed_members(many);
  const fs::path package = write_zip("real.zmod", members);

  auto forged = members;
  forged[0].data = manifest_for(many, R"("description": {"fr": "autre"}, )");
  forged[1].data = std::string(128, '0') + "\n";
  const fs::path other = write_zip("forged.zmod", forged);

  const fs::path dest = dir / "dest";
  std::atomic<bool> done{false}, swapped_early{false};
  std::thread swapper([&] {
    for (int i = 0; i < 20000 && !done; ++i) {
      if (fs::exists(dest / "a.bin")) {
        fs::rename(other, package);
        swapped_early = !done;
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto r = zmod_install_package(package, ring, dest);
  done = true;
  swapper.join();
  ASSERT_TRUE(r.ok()) << r.error().debug();
  if (!swapped_early) GTEST_SKIP() << "the installation ended before the package could be swapped";
  // Compared whole, not printed: the manifest lists 201 files.
  EXPECT_TRUE(file_text(dest / "manifest.json") == members[0].data);
  EXPECT_TRUE(file_text(dest / "manifest.sig") == members[1].data);
  EXPECT_TRUE(zmod_verify_installed(dest, ring).ok());
}

TEST_F(Install, VerifyInstalledRereadsTheFolder) {
  const fs::path dest = dir / "dest";
  ASSERT_TRUE(zmod_install_package(write_zip("p.zmod", signed_members(files)), ring, dest).ok());
  ASSERT_TRUE(zmod_verify_installed(dest, ring).ok());

  const std::string sig = file_text(dest / "manifest.sig");
  {
    std::ofstream(dest / "manifest.sig", std::ios::binary | std::ios::trunc)
        << sig.substr(0, 100) << "\xC3\x28";
  }
  EXPECT_EQ(zmod_verify_installed(dest, ring).error(), Error(Code::Io, "stream did not contain valid UTF-8"));
  { std::ofstream(dest / "manifest.sig", std::ios::binary | std::ios::trunc) << sig; }
  const std::string manifest = file_text(dest / "manifest.json");
  { std::ofstream(dest / "manifest.json", std::ios::binary | std::ios::trunc) << manifest << " "; }
  EXPECT_EQ(zmod_verify_installed(dest, ring).error(), Error(Code::BadSignature, "test-key"));
  fs::remove(dest / "manifest.json");
  EXPECT_EQ(zmod_verify_installed(dest, ring).error().code, Code::Io);
  // Not the same key ring: the key id is unknown.
  { std::ofstream(dest / "manifest.json", std::ios::binary | std::ios::trunc) << manifest; }
  EXPECT_EQ(zmod_verify_installed(dest, KeyRing{}).error(), Error(Code::UnknownKey, "test-key"));
}

TEST(ZipNames, Enclosed) {
  const std::pair<std::string, bool> names[] = {
      {"a/b", true},       {"a/../b", true},   {"./a", true}, {"a/b/../../c", true},
      {"..", false},       {"a/../..", false}, {"/a", false}, {std::string("a\0b", 3), false},
      {"a\\..\\..", true},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(zip_name_enclosed(name), ok) << name;
}

}  // namespace
}  // namespace zv::zmod
