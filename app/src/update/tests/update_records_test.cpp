#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>

#include "app/src/update/minisign_verify.h"
#include "app/src/update/package_file.h"
#include "app/src/update/release_manifest.h"
#include "app/src/update/tests/update_signing.h"
#include "app/src/update/update_endpoint.h"
#include "app/src/update/update_service.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv::update {
namespace {

TEST(UpdateEndpoint, AcceptsHttpsAndLoopbackOnly) {
  const std::string builtin = update_builtin_endpoint();
  struct Case {
    const char* value;
    std::optional<std::string> endpoint;
  };
  const Case cases[] = {
      {nullptr, builtin},
      {"\xff\xfe", builtin},
      {"https://", std::string("https://")},
      {"https://example.com/latest.json", std::string("https://example.com/latest.json")},
      {"http://127.0.0.1:8080/latest.json", std::string("http://127.0.0.1:8080/latest.json")},
      {"http://127.0.0.1/latest.json", std::string("http://127.0.0.1/latest.json")},
      {"http://localhost:1/x", std::string("http://localhost:1/x")},
      {"HTTPS://x", std::nullopt},
      {" https://x", std::nullopt},
      {"", std::nullopt},
      {"http://example.com/x", std::nullopt},
      {"http://127.0.0.1", std::nullopt},
      {"http://localhost", std::nullopt},
      {"http://127.0.0.10/x", std::nullopt},
      // The byte rule alone would let these reach another host in the clear.
      {"http://127.0.0.1:1@example.com/", std::nullopt},
      {"http://localhost:80@example.com/latest.json", std::nullopt},
      {"http://127.0.0.1:8080@127.0.0.1/", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(update_endpoint_from(c.value), c.endpoint) << (c.value ? c.value : "(unset)");
}

TEST(UpdateEndpoint, PlaceholdersAreReplacedEncodedFormFirst) {
  EXPECT_EQ(update_expand_endpoint(
                "https://h/{{target}}/{{arch}}/{{current_version}}/%7B%7Bbundle_type%7D%7D", "1.0.0+é"),
            "https://h/linux/x86_64/1.0.0%2B%C3%A9/" + std::string(update_bundle_type()));
}

TEST(UpdateManifest, PicksThePlatformEntryAndOffersOnlyANewerVersion) {
  const auto read = [](const std::string& body, std::string_view kind = "") {
    return release_from_manifest(body, "1.0.0", kind);
  };
  auto r =
      read(R"({"version":"1.0.1","notes":"n","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_TRUE(r.value());
  EXPECT_EQ(r.value()->version, "1.0.1");
  EXPECT_EQ(r.value()->notes, std::optional<std::string>("n"));
  EXPECT_EQ(r.value()->url, "u");

  // A kind-specific entry wins when the build records that kind.
  const std::string both =
      R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"g","signature":"s"},"linux-x86_64-deb":{"url":"d","signature":"s"}}})";
  EXPECT_EQ(read(both, "deb").value()->url, "d");
  EXPECT_EQ(read(both).value()->url, "g");

  const auto only_deb =
      read(R"({"version":"1.0.1","platforms":{"linux-x86_64-deb":{"url":"d","signature":"s"}}})");
  ASSERT_FALSE(only_deb.ok());
  EXPECT_EQ(
      only_deb.error(),
      "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");

  EXPECT_FALSE(read(R"({"version":"1.0.0","url":"u","signature":"s"})").value());
  EXPECT_TRUE(read(R"({"version":"1.0.0+2","url":"u","signature":"s"})").value());
  EXPECT_FALSE(read(R"({"version":"0.9.0","platforms":{}})").value());
  EXPECT_EQ(read(R"({"version":"1.0.1","signature":"s"})").error(),
            "the `url` field was not set on the updater response");
  EXPECT_EQ(read(R"({"version":"1.0.1","url":"u"})").error(),
            "the `signature` field was not set on the updater response");
  EXPECT_FALSE(read("not json").ok());
  EXPECT_FALSE(read(R"({"notes":"n"})").ok());
  EXPECT_FALSE(read(R"({"version":101})").ok());
}

// Test-hook builds only: they trust a key of their own, whose secret half the tests sign with.
#ifdef ZV_UPDATE_TEST_KEY
class UpdateSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zv-update-sig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    package_ = {0x7f, 'E', 'L', 'F', 1, 2, 3, 4, 5};
    testing::write_bytes(dir_ / "pkg", package_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::vector<std::uint8_t> package_;
};

TEST_F(UpdateSignature, HashedAndLegacySignaturesVerifyAndNameTheirVersion) {
  for (const bool legacy : {false, true}) {
    const std::string sig = testing::sign_file(dir_ / "pkg", "timestamp:1\tversion:v1.0.1", legacy);
    ASSERT_FALSE(sig.empty());
    EXPECT_TRUE(update_signature_verify(update_public_key(), sig, "1.0.1", package_).ok()) << legacy;
    auto flipped = package_;
    flipped[5] ^= 1;
    EXPECT_FALSE(update_signature_verify(update_public_key(), sig, "1.0.1", flipped).ok());
    // The version signed for is part of what is checked: an older package cannot pose as 1.0.2.
    const auto other = update_signature_verify(update_public_key(), sig, "1.0.2", package_);
    ASSERT_FALSE(other.ok());
    EXPECT_NE(other.error().find("1.0.2"), std::string::npos);
  }
}

namespace fs = std::filesystem;

// A package written to its file in pieces is hashed on the way: a hashed signature holds against that
// hash alone (a wrong hash fails it whatever the bytes), a legacy one against the mapped bytes; the file
// reads back the same and goes with its object.
TEST_F(UpdateSignature, APackageHashedAsItIsWrittenVerifiesFromItsFile) {
  auto made = PackageFile::create(dir_ / "update");
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<PackageFile> file = std::move(made).value();
  const fs::path path = file->path();
  EXPECT_EQ(fs::status(dir_ / "update").permissions() & fs::perms::all, fs::perms::owner_all);
  for (std::size_t at = 0; at < package_.size(); at += 4)
    ASSERT_TRUE(
        file->append(std::span(package_).subspan(at, std::min<std::size_t>(4, package_.size() - at))).ok());
  ASSERT_TRUE(file->finish().ok());
  EXPECT_EQ(file->size(), package_.size());
  auto bytes = file->bytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.value().begin(), bytes.value().end()), package_);
  EXPECT_EQ(file->hash_again().value(), file->digest());
  for (const bool legacy : {false, true}) {
    const std::string sig = testing::sign_file(dir_ / "pkg", "version:1.0.1", legacy);
    EXPECT_TRUE(
        update_signature_verify(update_public_key(), sig, "1.0.1", bytes.value(), &file->digest()).ok())
        << legacy;
  }
  Blake2b512Digest wrong = file->digest();
  wrong[0] ^= 1;
  const std::string hashed = testing::sign_file(dir_ / "pkg", "version:1.0.1");
  EXPECT_FALSE(update_signature_verify(update_public_key(), hashed, "1.0.1", bytes.value(), &wrong).ok());
  file.reset();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(UpdateSignature, ACommentWithoutVersionAnotherKeyOrAnEditedCommentIsRefused) {
  const std::string plain = testing::sign_file(dir_ / "pkg", "timestamp:1");
  ASSERT_FALSE(plain.empty());
  EXPECT_TRUE(minisign_verify(update_public_key(), plain, package_).ok());
  EXPECT_FALSE(update_signature_verify(update_public_key(), plain, "1.0.1", package_).ok());

  // Rewriting the trusted comment breaks the global signature.
  const std::string signed_text = [&] {
    auto b = base64_decode(testing::sign_file(dir_ / "pkg", "version:1.0.1"));
    return std::string(b->begin(), b->end());
  }();
  std::string edited = signed_text;
  edited.replace(edited.find("version:1.0.1"), 13, "version:9.9.9");
  const auto edited_b64 = base64_encode(std::vector<std::uint8_t>(edited.begin(), edited.end()));
  EXPECT_FALSE(update_signature_verify(update_public_key(), edited_b64, "9.9.9", package_).ok());

  // A key pair of its own: the key ids differ.
  const auto other_dir = dir_ / "other";
  std::filesystem::create_directories(other_dir);
  const std::string gen = std::string("'") + ZV_MINISIGN + "' -G -W -f -p '" +
                          (other_dir / "k.pub").string() + "' -s '" + (other_dir / "k.sec").string() +
                          "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(gen.c_str()), 0);
  const std::string pub = testing::read_text(other_dir / "k.pub");
  const auto other_key = base64_encode(std::vector<std::uint8_t>(pub.begin(), pub.end()));
  const auto wrong = minisign_verify(other_key, plain, package_);
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().find("different key"), std::string::npos);
  EXPECT_FALSE(minisign_verify(update_public_key(), "not base64!", package_).ok());
}
#endif

}  // namespace
}  // namespace zv::update
