// The zip reader and writer over real files: what one writes the other reads back, member by member,
// with the checks a damaged member meets; names, modes and the archive's errors as the application
// sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "zorvane-base/src/zip/zip_error.h"
#include "zorvane-base/src/zip/zip_name.h"
#include "zorvane-base/src/zip/zip_reader.h"
#include "zorvane-base/src/zip/zip_writer.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// One member to write and the content expected back; an empty `mode` passes no Unix mode to the
// writer.
struct Member {
  std::string name;
  std::string data;
  ZipMethod method;
  std::optional<std::uint32_t> mode;
};

// Borrows the string's bytes, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the members in the order given. The ASSERT macros return from this helper only, so after
// a failure here the calling test goes on.
void write_zip(const fs::path& path, const std::vector<Member>& members) {
  // O_TRUNC lets a test write the same path again without leftovers of a longer archive.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  auto zip = ZipWriter::open(fd);
  ASSERT_TRUE(zip.ok());
  for (const Member& m : members) {
    ASSERT_TRUE(zip.value().begin_entry(m.name, m.method, false, m.mode).ok()) << m.name;
    ASSERT_TRUE(zip.value().write(bytes_of(m.data)).ok()) << m.name;
    ASSERT_TRUE(zip.value().end_entry().ok()) << m.name;
  }
  ASSERT_TRUE(zip.value().finish().ok());
  ::close(fd);
}

// The member's bytes, read in blocks of `block`, and the end's verdict.
std::pair<std::string, ZipResult<void>> read_member(ZipReader& zip, const ZipEntryInfo& e,
                                                    std::size_t block) {
  // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
  // macros.
  EXPECT_TRUE(zip.open_entry(e).ok()) << e.name;
  std::string out;
  std::vector<std::uint8_t> buf(block);
  for (;;) {
    auto n = zip.read(buf);
    // Leaves without close_entry: the member stays open in the reader until the next open_entry or
    // the destructor drops it. The bytes read so far go back with the error.
    if (!n.ok()) return {out, Err{n.error()}};
    // Since `buf` is not empty, zero means the member's end.
    if (n.value() == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), n.value());
  }
  // Size and CRC are compared only here, so the data may be wrong although each read succeeded.
  return {out, zip.close_entry()};
}

std::string text_of(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(Zip, WhatTheWriterWritesTheReaderReadsBack) {
  testing::TempDir dir;
  // Larger than one 262144-byte input block when unpacked, and so repetitive that a few compressed
  // bytes yield much output, which small buffers must then collect over many calls.
  const std::string big(300'000, 'z');
  const std::vector<Member> members = {
      {"a/stored.txt", "stored bytes", ZipMethod::Stored, std::nullopt},
      {"a/deflated.bin", big, ZipMethod::Deflate6, 0100644},
      {"a/link", "target", ZipMethod::Stored, 0120777},
      {"a/été.txt", "", ZipMethod::Deflate6, std::nullopt},
  };
  write_zip(dir / "a.zip", members);
  const int fd = ::open((dir / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto zip = ZipReader::open(fd);
  ASSERT_TRUE(zip.ok());
  auto entries = zip.value().entries();
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries.value().size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ZipEntryInfo& e = entries.value()[i];
    EXPECT_EQ(e.name, members[i].name);
    EXPECT_EQ(e.uncompressed_size, members[i].data.size());
    // An empty mode compares unequal to any number, so only a/link is expected to be a link.
    EXPECT_EQ(zip_entry_is_link(e.external_attributes), members[i].mode == 0120777u) << e.name;
    EXPECT_TRUE(zip_entry_readable(e).ok()) << e.name;
    // One byte forces a call per byte, while 1 MiB holds the largest member (300,000 bytes) in a
    // single read.
    for (std::size_t block : {1u, 4096u, 1u << 20}) {
      auto [data, end] = read_member(zip.value(), e, block);
      // Block by block down to one byte: inflate's own buffering must never pass for a cut.
      EXPECT_TRUE(data == members[i].data) << e.name << " in blocks of " << block << ": " << data.size();
      EXPECT_TRUE(end.ok()) << e.name << " " << block;
    }
  }
  // The archive's bytes in memory read the same, and a cut copy of them is no archive.
  const std::string whole = text_of(dir / "a.zip");
  auto in_memory = ZipReader::open_bytes(bytes_of(whole));
  ASSERT_TRUE(in_memory.ok());
  auto memory_entries = in_memory.value().entries();
  ASSERT_TRUE(memory_entries.ok());
  ASSERT_EQ(memory_entries.value().size(), members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto [data, end] = read_member(in_memory.value(), memory_entries.value()[i], 4096);
    EXPECT_TRUE(data == members[i].data && end.ok()) << members[i].name;
  }
  // The cut reaches the tail, where a zip keeps its end-of-central-directory record; without that
  // record the directory cannot be found.
  const std::string cut = whole.substr(0, whole.size() - 30);
  EXPECT_FALSE(ZipReader::open_bytes(bytes_of(cut)).ok());

  // The same content gives the same archive.
  write_zip(dir / "b.zip", members);
  // Byte equality holds only while the writer stores nothing that varies between runs, such as the
  // current time.
  EXPECT_EQ(text_of(dir / "a.zip"), text_of(dir / "b.zip"));
  ::close(fd);
}

TEST(Zip, ADamagedMemberOrAFileThatIsNoArchiveFails) {
  testing::TempDir dir;
  write_zip(dir / "crc.zip", {{"m.txt", "MARKER-0123456789", ZipMethod::Stored, std::nullopt}});
  std::string bytes = text_of(dir / "crc.zip");
  // The member is stored, so its text stands verbatim in the file. Changing one letter's case
  // keeps all sizes and offsets valid and leaves the CRC as the only thing that fails.
  bytes[bytes.find("MARKER")] = 'm';
  std::ofstream(dir / "crc.zip", std::ios::binary | std::ios::trunc) << bytes;
  const int fd = ::open((dir / "crc.zip").c_str(), O_RDONLY | O_CLOEXEC);
  auto zip = ZipReader::open(fd);
  ASSERT_TRUE(zip.ok());
  auto entries = zip.value().entries();
  ASSERT_TRUE(entries.ok());
  auto [data, end] = read_member(zip.value(), entries.value()[0], 4096);
  // The damaged bytes are handed out before the mismatch shows, so a caller must not rely on them
  // until close_entry has succeeded.
  EXPECT_EQ(data, "mARKER-0123456789");
  ASSERT_FALSE(end.ok());
  EXPECT_FALSE(end.error().io);
  EXPECT_EQ(end.error().message, "CRC mismatch in a member");
  ::close(fd);

  // A deflated member whose directory gives half its compressed bytes: the stream stops short of its end.
  const std::string body(100'000, 'x');
  write_zip(dir / "cut.zip", {{"m.txt", body + "the end", ZipMethod::Deflate6, std::nullopt}});
  bytes = text_of(dir / "cut.zip");
  // The signature of a central directory header; with one member, its header is the first.
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // The compressed size stands 20 bytes into the central header, as four bytes, lowest first.
  auto* size = reinterpret_cast<unsigned char*>(&bytes[central + 20]);
  const std::uint32_t compressed = size[0] | size[1] << 8 | size[2] << 16 | std::uint32_t{size[3]} << 24;
  // Half, not more: a smaller size still ends before the directory, so entries() accepts the
  // archive and the fault shows only while inflating.
  const std::uint32_t half = compressed / 2;
  // Written back in the same order: k = 0 stores bits 0 to 7, k = 3 bits 24 to 31.
  for (int k = 0; k < 4; ++k) size[k] = static_cast<unsigned char>(half >> (8 * k));
  std::ofstream(dir / "cut.zip", std::ios::binary | std::ios::trunc) << bytes;
  const int cut_fd = ::open((dir / "cut.zip").c_str(), O_RDONLY | O_CLOEXEC);
  auto cut = ZipReader::open(cut_fd);
  ASSERT_TRUE(cut.ok());
  auto cut_entries = cut.value().entries();
  ASSERT_TRUE(cut_entries.ok());
  auto [cut_data, cut_end] = read_member(cut.value(), cut_entries.value()[0], 1024);
  ASSERT_FALSE(cut_end.ok());
  EXPECT_EQ(cut_end.error().message, "truncated compressed data");
  // What came out before the cut is still returned, but it falls short even of the run of x.
  EXPECT_LT(cut_data.size(), body.size());
  ::close(cut_fd);

  std::ofstream(dir / "text.zip") << "not a zip archive";
  const int text = ::open((dir / "text.zip").c_str(), O_RDONLY | O_CLOEXEC);
  auto none = ZipReader::open(text);
  ASSERT_FALSE(none.ok());
  // No I/O error is attached because the file itself was read without trouble; only its content is
  // wrong.
  EXPECT_FALSE(none.error().io);
  EXPECT_EQ(apperror_from_zip(none.error()).code, "project.invalidArchive");
  ::close(text);
}

TEST(Zip, EntryKindsAndNames) {
  // The Unix mode fills the upper 16 bits of the external attributes, and its type bits 0120000
  // mark a symbolic link.
  EXPECT_TRUE(zip_entry_is_link(0120777u << 16));
  EXPECT_FALSE(zip_entry_is_link(0100644u << 16));
  EXPECT_FALSE(zip_entry_is_link(0040755u << 16));
  // Shifted down by 16 this leaves 0, a mode with no file type.
  EXPECT_FALSE(zip_entry_is_link(0x20));  // MS-DOS attributes only (archive bit)

  // One entry is altered step by step, so each refusal must come from the field just changed; the
  // flags are cleared again before the method is tested.
  ZipEntryInfo e;
  e.method = 8;
  EXPECT_TRUE(zip_entry_readable(e).ok());
  e.flags = 1;  // encrypted
  EXPECT_FALSE(zip_entry_readable(e).ok());
  e.flags = 0;
  e.method = 12;  // bzip2
  EXPECT_FALSE(zip_entry_readable(e).ok());
  e.method = 0;
  // The uncompressed size is left alone, so the two sizes now differ.
  e.compressed_size = 4;  // stored, yet of two sizes
  EXPECT_FALSE(zip_entry_readable(e).ok());

  EXPECT_EQ(zip_name_text("caf\xc3\xa9"), "café");
  // A lone 0x82 is a UTF-8 continuation byte without a start, so the name falls back to code page
  // 437, where 0x82 is é.
  EXPECT_EQ(zip_name_text("caf\x82"), "café");
  EXPECT_EQ(zip_name_text("\x80\xe1\xff"), "Çß\u00a0");
}

TEST(Zip, AnArchiveErrorIsTheApplicationsIoErrorOrInvalidArchive) {
  // An archive failure with an I/O error underneath is the I/O error, whatever the library said.
  EXPECT_EQ(apperror_display(apperror_from_zip(ZipError{IoError::from_errno(ENOSPC), "write error"})),
            apperror_display(apperror_from_errno(ENOSPC)));
  // Without an I/O error the message becomes the `detail` parameter.
  EXPECT_EQ(apperror_display(apperror_from_zip(ZipError{std::nullopt, "CRC error"})),
            R"(project.invalidArchive {"detail": "CRC error"})");
  auto lifted = zip_lift(ZipResult<int>(Err{ZipError{std::nullopt, "bad"}}));
  ASSERT_FALSE(lifted.ok());
  EXPECT_EQ(lifted.error().code, "project.invalidArchive");
  EXPECT_EQ(zip_lift(ZipResult<int>(3)).value(), 3);
}

}  // namespace
}  // namespace zv
