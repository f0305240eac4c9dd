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
    const std::string cmd = "cd '" + dir_.string() + "' && zip -q -X '" + name + "' " + files;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string bytes = testing::read_text(dir_ / name);
    return {bytes.begin(), bytes.end()};
  }

  fs::path dir_;
  std::vector<std::uint8_t> elf_{0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 42, 42, 42};
};

TEST_F(InstallerPackage, AnElfAsIsOrTheOneElfOfAZip) {
  EXPECT_EQ(installer_from_package(elf_).value(), elf_);
  EXPECT_EQ(installer_from_package(zip_of("one.zip", "setup README")).value(), elf_);
  fs::create_directories(dir_ / "sub");
  testing::write_bytes(dir_ / "sub" / "setup", elf_);
  EXPECT_EQ(installer_from_package(zip_of("nested.zip", "-r sub README")).value(), elf_);
}

TEST_F(InstallerPackage, AnythingElseIsAnInvalidFormat) {
  const auto two = zip_of("two.zip", "setup setup2");
  const auto none = zip_of("none.zip", "README");
  auto cut = zip_of("cut.zip", "setup README");
  cut.resize(cut.size() / 2);
  auto corrupt = zip_of("corrupt.zip", "-0 setup");  // stored: the CRC catches a changed byte
  corrupt[40] ^= 0xff;
  const std::vector<std::vector<std::uint8_t>> packages = {
      two, none, cut, corrupt, {}, {'M', 'Z', 0, 0}, {0x7f, 'E', 'L'}, {'P', 'K', 1, 2, 3}};
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const auto r = installer_from_package(packages[i]);
    ASSERT_FALSE(r.ok()) << i;
    EXPECT_EQ(r.error(), "invalid updater binary format") << i;
  }
}

}  // namespace
}  // namespace zv::update
