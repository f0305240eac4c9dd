/*
 * Checks which packages yield an installer: an ELF file as it is, or a zip archive holding exactly
 * one. The fixture fills a folder with small files and packs them with the system's zip program.
 * Each package goes through both installer_from_package, which returns the bytes, and
 * installer_write, which writes them to a descriptor, and the two must agree on the result or on
 * the error text.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/src/update/installer_package.h"
#include "app/src/update/tests/update_signing.h"

namespace zv::update {
namespace {

namespace fs = std::filesystem;

class InstallerPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zv-installer-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    testing::write_bytes(dir_ / "setup", elf_);
    testing::write_bytes(dir_ / "setup2", {0x7f, 'E', 'L', 'F', 9});
    testing::write_bytes(dir_ / "README", {'h', 'i'});
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::uint8_t> zip_of(const std::string& name, const std::string& files) {
    // `files` goes to the shell unquoted so that it can carry options and several names. zip adds
    // to an archive that already exists, so each call within a test needs a new name.
    const std::string cmd = "cd '" + dir_.string() + "' && zip -q -X '" + name + "' " + files;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string bytes = testing::read_text(dir_ / name);
    return {bytes.begin(), bytes.end()};
  }

  // The installer as installer_write puts it into a file, or its error.
  zv::Result<std::vector<std::uint8_t>, std::string> written(const std::vector<std::uint8_t>& package) {
    const fs::path out = dir_ / "written";
    // written() runs many times in a test, and O_EXCL would refuse the file of the call before.
    fs::remove(out);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    auto r = installer_write(package, fd);
    ::close(fd);
    if (!r.ok()) return zv::Err<std::string>{r.error()};
    const std::string bytes = testing::read_text(out);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }

  fs::path dir_;
  std::vector<std::uint8_t> elf_{0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 42, 42, 42};
};

TEST_F(InstallerPackage, AnElfAsIsOrTheOneElfOfAZip) {
  fs::create_directories(dir_ / "sub");
  testing::write_bytes(dir_ / "sub" / "setup", elf_);
  // Larger than one block of the extraction, deflated.
  std::vector<std::uint8_t> large(3u << 20, 7);
  std::copy(elf_.begin(), elf_.end(), large.begin());
  testing::write_bytes(dir_ / "large", large);
  const std::vector<std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>> cases = {
      {elf_, elf_},
      {zip_of("one.zip", "setup README"), elf_},
      {zip_of("nested.zip", "-r sub README"), elf_},
      {zip_of("large.zip", "README large"), large},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(installer_from_package(cases[i].first).value(), cases[i].second) << i;
    EXPECT_EQ(written(cases[i].first).value(), cases[i].second) << i;
  }
}

TEST_F(InstallerPackage, AnythingElseIsAnInvalidFormat) {
  const auto two = zip_of("two.zip", "setup setup2");
  const auto none = zip_of("none.zip", "README");
  auto cut = zip_of("cut.zip", "setup README");
  // A zip's directory stands at its end, so half the file has lost it.
  cut.resize(cut.size() / 2);
  auto corrupt = zip_of("corrupt.zip", "-0 setup");  // stored: the CRC catches a changed byte
  // The local header takes 30 bytes and the name "setup" 5, so the stored data begins at offset 35
  // and byte 40 is its sixth byte, past the ELF magic.
  corrupt[40] ^= 0xff;
  const std::vector<std::vector<std::uint8_t>> packages = {
      two, none, cut, corrupt, {}, {'M', 'Z', 0, 0}, {0x7f, 'E', 'L'}, {'P', 'K', 1, 2, 3}};
  // Each bad package must give the same error text from both functions, the empty one and the
  // three-byte ELF start included.
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const auto r = installer_from_package(packages[i]);
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error(), "invalid updater binary format") << i;
    const auto w = written(packages[i]);
    ASSERT_FALSE(w.ok()) << i;
    EXPECT_EQ(w.error(), "invalid updater binary format") << i;
  }
}

}  // namespace
}  // namespace zv::update
