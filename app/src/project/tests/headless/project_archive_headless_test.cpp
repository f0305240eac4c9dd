// Project archives through the real program: what an export writes (checked with python3's zipfile and
// Info-ZIP's tools), the refused destinations, hostile archives made here (python3, `zip -y`) that the
// import refuses before writing anything, a round trip, a cancelled export of a large project, and the
// start-up removal of unfinished imports.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/src/project/tests/headless/project_jobs_fixture.h"

namespace zv {
namespace {
using namespace testing;

// A small zip writer of our own in python3 for what zipfile will not write: declared sizes that lie and
// the large-file form. entries: (name, data, method 0 or 8, declared size or None, Unix mode or None).
const char* kRawZip = R"PY(
import struct, zlib
def raw_zip(path, entries):
    body, central = b"", b""
    for name, data, method, declared, mode in entries:
        name = name.encode()
        crc = zlib.crc32(data)
        packed = data
        if method == 8:
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = c.compress(data) + c.flush()
        usize = len(data) if declared is None else declared
        big = usize >= 0xFFFFFFFF
        l32 = 0xFFFFFFFF if big else usize
        c32 = 0xFFFFFFFF if big else len(packed)
        extra = struct.pack("<HHQQ", 1, 16, usize, len(packed)) if big else b""
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, method, 0, 0x21, crc, c32, l32,
                            len(name), len(extra)) + name + extra + packed
        attr = (mode << 16) if mode else 0
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, (3 << 8) | 45, 45, 0, method, 0, 0x21,
                               crc, c32, l32, len(name), len(extra), 0, 0, 0, attr, offset) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(central), len(body), 0)
    open(path, "wb").write(body + central + end)
)PY";

const char* kMinimalDocument =
    R"({"schemaVersion": 1, "id": "0123456789abcdef", "name": "Hostile", "createdAt": 1700000000000,)"
    R"( "modifiedAt": 1700000000000, "masterDb": 0, "playhead": 0, "tracks": []})";

class ProjectArchiveHeadless : public ProjectJobsHeadless {
 protected:
  std::int64_t export_job(const fs::path& folder, const fs::path& dest, bool with_sources) {
    return start("project_export", obj({{"path", JsonValue(folder.string())},
                                        {"dest", JsonValue(dest.string())},
                                        {"withSources", JsonValue(with_sources)}}));
  }
  std::int64_t import_job(const fs::path& archive) {
    return start("project_import", obj({{"archive", JsonValue(archive.string())}}));
  }
  std::size_t job_count() {
    const JsonValue list = ok("jobs_list");
    return list.is_array() ? list.as_array().size() : 0;
  }
};

TEST_F(ProjectArchiveHeadless, ExportWritesTheDocumentFirstAndEachOutsideFileOnce) {
  write_wav(media / "kick.wav", 0.5);
  write_wav(media / "lost.wav", 0.5);
  const fs::path folder = project("Demo", {media / "kick.wav", media / "kick.wav", media / "lost.wav"},
                                  {"Kick", "Kick 2", "Perdue"});
  ASSERT_FALSE(folder.empty());
  write_file(folder / "media" / "takes" / "prise 1.wav", "RIFF take");
  write_file(folder / "media" / "takes" / "prise 2.wav.tmp", "half");
  fs::remove(media / "lost.wav");

  const fs::path dest = out / "demo.zip";
  const std::int64_t job = export_job(folder, dest, true);
  ASSERT_EQ(state_of(job), "done");
  EXPECT_EQ(log_of(job), std::vector<std::string>{R"(warn project.sourceMissing {"name":"Perdue"})"});
  EXPECT_EQ(listing(out), std::set<std::string>{"demo.zip"});  // no temporary left beside it

  auto [status, names] = run("unzip -Z1 " + quoted(dest.string()));
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(names.starts_with("Demo.zorvane/project.json\n")) << names;

  // Every entry as python's reader sees it, local headers included.
  const std::string report = python(out, R"PY(
import json, struct, zipfile
z = zipfile.ZipFile("demo.zip")
raw = open("demo.zip", "rb").read()
for i in z.infolist():
    (local_extra,) = struct.unpack_from("<H", raw, i.header_offset + 28)
    link = (i.external_attr >> 16) & 0o170000 == 0o120000
    print(i.filename, i.compress_type, "%d-%d-%d %d:%d:%d" % i.date_time, len(i.extra), local_extra, link)
doc = json.loads(z.read("Demo.zorvane/project.json"))
print("sources", [t["source"]["path"] for t in doc["tracks"]])
)PY");
  std::string sha;
  const JsonValue files = ok("library_list");
  for (const auto& f : files.as_array())
    if (f.find("path")->as_string() == (media / "kick.wav").string()) sha = f.find("sha256")->as_string();
  const std::string entry = "media/" + sha.substr(0, 12) + "-kick.wav";
  // The document, the history (one version or more), the project's media, then the outside file once.
  std::vector<std::string> order;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t nl = names.find('\n', at);
    order.push_back(names.substr(at, nl - at));
    at = nl + 1;
  }
  ASSERT_GE(order.size(), 4u);
  for (std::size_t i = 1; i + 2 < order.size(); ++i)
    EXPECT_TRUE(order[i].starts_with("Demo.zorvane/history/"));
  EXPECT_EQ(order[order.size() - 2], "Demo.zorvane/media/takes/prise 1.wav");
  EXPECT_EQ(order.back(), "Demo.zorvane/" + entry);
  std::string want;
  for (const auto& name : order)
    want += name + (name.ends_with("/project.json") ? " 8" : " 0") + " 1980-1-1 0:0:0 0 0 False\n";
  want += "sources ['" + entry + "', '" + entry + "', '" + (media / "lost.wav").string() + "']\n";
  EXPECT_EQ(report, want);
  // Info-ZIP reads the same dates and finds every member intact.
  auto [vstatus, verbose] = run("zipinfo -v " + quoted(dest.string()));
  std::size_t dates = 0;
  for (std::size_t at = 0; (at = verbose.find("1980 Jan 1 00:00:00", at)) != std::string::npos; ++at) ++dates;
  EXPECT_EQ(dates, order.size());
  EXPECT_EQ(run("unzip -tq " + quoted(dest.string())).first, 0);
}

TEST_F(ProjectArchiveHeadless, ExportDestinationsThatAreRefused) {
  write_wav(media / "a.wav", 0.2);
  const fs::path folder = project("Demo", {media / "a.wav"});
  const std::size_t jobs = job_count();
  const std::string project_json = read_text(folder / "project.json");
  const struct {
    std::string dest;
    std::string want;
  } cases[] = {
      {"rel/out.zip", R"({"code":"settings.invalidDir","params":{"path":"rel/out.zip"}})"},
      {(folder / "project.json").string(),
       R"({"code":"settings.invalidDir","params":{"path":")" + (folder / "project.json").string() + "\"}}"},
      {(folder / "history" / "x.zip").string(), R"({"code":"settings.invalidDir","params":{"path":")" +
                                                    (folder / "history" / "x.zip").string() + "\"}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err("project_export", obj({{"path", JsonValue(folder.string())},
                                         {"dest", JsonValue(c.dest)},
                                         {"withSources", JsonValue(false)}})),
              c.want);
  }
  // A link to the project folder is the project folder.
  fs::create_directory_symlink(folder, out / "alias");
  EXPECT_EQ(json_write(*json_parse(err("project_export",
                                       obj({{"path", JsonValue(folder.string())},
                                            {"dest", JsonValue((out / "alias" / "a.zip").string())},
                                            {"withSources", JsonValue(true)}})))
                            .value()
                            .find("code")),
            R"("settings.invalidDir")");
  EXPECT_EQ(job_count(), jobs);
  EXPECT_EQ(read_text(folder / "project.json"), project_json);

  // A folder that does not exist is the job's failure, and it leaves nothing.
  const std::int64_t job = export_job(folder, out / "missing" / "a.zip", false);
  EXPECT_EQ(json_write(*json_parse(failure_of(job)).value().find("code")), R"("io.error")");
  EXPECT_FALSE(fs::exists(out / "missing"));
}

TEST_F(ProjectArchiveHeadless, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  const fs::path work = app.home() / "archives";
  fs::create_directories(work / "link" / "Demo" / "media");
  write_file(work / "link" / "Demo" / "project.json", kMinimalDocument);
  fs::create_symlink("/etc/passwd", work / "link" / "Demo" / "media" / "a.wav");
  ASSERT_EQ(run("cd " + quoted((work / "link").string()) + " && zip -q -y -r ../link.zip Demo").first, 0);
  python(work, std::string(kRawZip) + "doc = b'''" + kMinimalDocument + "'''\n" + R"PY(
newer = doc.replace(b'"schemaVersion": 1', b'"schemaVersion": 2')
raw_zip("evil.zip", [("Demo/project.json", doc, 8, None, None), ("../evil.txt", b"x", 0, None, None)])
raw_zip("deep.zip", [("a/b/project.json", doc, 0, None, None)])
raw_zip("case.zip", [("Demo/Project.JSON", doc, 0, None, None)])
raw_zip("newer.zip", [("Demo/project.json", newer, 0, None, None)])
raw_zip("bomb.zip", [("Demo/project.json", doc, 0, None, None),
                     ("Demo/media/a.wav", bytes(1 << 20), 8, 1000, None)])
raw_zip("huge.zip", [("Demo/project.json", doc, 0, None, None),
                     ("Demo/media/a.wav", b"RIFF", 0, 1 << 60, None)])
raw_zip("drive.zip", [("Demo/project.json", doc, 0, None, None), ("C:/x.wav", b"x", 0, None, None)])
raw_zip("nul.zip", [("Demo/project.json", doc, 0, None, None), ("Demo/a\0b.wav", b"x", 0, None, None)])
open("text.zip", "w").write("not a zip archive")
)PY");
  fs::create_directories(projects());
  const auto before = listing(projects());
  const std::string enospc = std::strerror(ENOSPC) + std::string(" (os error 28)");
  const struct {
    const char* archive;
    std::string want;  // the failure, whole or its code
  } cases[] = {
      {"evil.zip", R"({"code":"project.unsafeArchive","params":{"name":"../evil.txt"}})"},
      {"link.zip", R"({"code":"project.unsafeArchive","params":{"name":"Demo/media/a.wav"}})"},
      {"drive.zip", R"({"code":"project.unsafeArchive","params":{"name":"C:/x.wav"}})"},
      {"nul.zip", R"({"code":"project.unsafeArchive","params":{"name":"Demo/a\u0000b.wav"}})"},
      {"deep.zip", R"({"code":"project.invalidArchive","params":{"detail":"project.json"}})"},
      {"case.zip", R"({"code":"project.invalidArchive","params":{"detail":"project.json"}})"},
      {"newer.zip", "project.newerSchema"},
      {"bomb.zip", "project.invalidArchive"},
      {"huge.zip", R"({"code":"io.error","params":{"detail":")" + enospc + "\"}}"},
      {"text.zip", "project.invalidArchive"},
      {"absent.zip", "io.error"},
  };
  for (const auto& c : cases) {
    const std::int64_t job = import_job(work / c.archive);
    const std::string failure = failure_of(job);
    if (c.want.front() == '{') {
      EXPECT_EQ(failure, c.want) << c.archive;
    } else {
      EXPECT_EQ(json_write(*json_parse(failure).value().find("code")), "\"" + c.want + "\"") << c.archive;
    }
    // The failure is the job log's last word, and the projects folder is as it was.
    const auto log = log_of(job);
    const std::string code = json_parse(failure).value().find("code")->as_string();
    EXPECT_TRUE(!log.empty() && log.back().starts_with("error " + code + " ")) << c.archive;
    EXPECT_EQ(listing(projects()), before) << c.archive;
  }
}

TEST_F(ProjectArchiveHeadless, RoundTripIntoANewFolderAndAnArchiveWithoutRoot) {
  write_wav(media / "a.wav", 0.3);
  const fs::path folder = project("Demo", {media / "a.wav"});
  write_file(folder / "history" / "autosave.json", "kept");
  write_file(folder / "autosave.json", "{}");
  const std::string id = json_parse(read_text(folder / "project.json")).value().find("id")->as_string();
  const std::int64_t exp = export_job(folder, out / "demo.zip", true);
  ASSERT_EQ(state_of(exp), "done");
  const std::size_t changed = app.events("projects:changed").size();

  const std::int64_t imp = import_job(out / "demo.zip");
  ASSERT_EQ(state_of(imp), "done") << failure_of(imp);
  EXPECT_EQ(log_of(imp), std::vector<std::string>{R"(info project.imported {"name":"Demo"})"});
  const fs::path copy = projects() / "Demo (2).zorvane";
  const JsonValue doc = json_parse(read_text(copy / "project.json")).value();
  EXPECT_EQ(doc.find("id")->as_string(), id);
  EXPECT_FALSE(fs::exists(copy / "autosave.json"));
  EXPECT_EQ(read_text(copy / "history" / "autosave.json"), "kept");
  // The track now plays from the imported media folder.
  const std::string source = doc.find("tracks")->as_array()[0].find("source")->find("path")->as_string();
  EXPECT_TRUE(source.starts_with("media/")) << source;
  EXPECT_EQ(read_text(copy / source), read_text(media / "a.wav"));
  EXPECT_GT(app.events("projects:changed").size(), changed);
  bool listed = false;
  const JsonValue known = ok("projects_list");
  for (const auto& p : known.as_array()) listed = listed || p.find("path")->as_string() == copy.string();
  EXPECT_TRUE(listed);
  for (const auto& name : listing(projects())) EXPECT_FALSE(name.starts_with(".import-")) << name;

  // "project.json" at the top takes every entry along except the root's autosave and lock; another
  // project one level down is an ordinary folder.
  const fs::path work = app.home() / "archives";
  fs::create_directories(work);
  python(work, std::string(kRawZip) + "doc = b'''" + kMinimalDocument + "'''\n" + R"PY(
raw_zip("flat.zip", [("project.json", doc, 8, None, None), ("autosave.json", b"{}", 0, None, None),
                     (".lock", b"1", 0, None, None), ("Other/project.json", doc, 0, None, None),
                     ("media/", b"", 0, None, None), ("media\\sub\\b.wav", b"RIFF", 0, None, None)])
)PY");
  ASSERT_EQ(state_of(import_job(work / "flat.zip")), "done");
  const fs::path flat = projects() / "Hostile.zorvane";
  EXPECT_EQ(listing(flat), (std::set<std::string>{"Other", "media", "project.json"}));
  EXPECT_TRUE(fs::is_regular_file(flat / "Other" / "project.json"));
  EXPECT_EQ(read_text(flat / "media" / "sub" / "b.wav"), "RIFF");
}

TEST_F(ProjectArchiveHeadless, CancelledExportLeavesTheDestinationAsItWas) {
  write_wav(media / "a.wav", 0.2);
  const fs::path folder = project("Demo", {media / "a.wav"});
  // 500 MB of media without the disk to hold them twice: a sparse file reads as zeros.
  write_file(folder / "media" / "big.wav", "");
  fs::resize_file(folder / "media" / "big.wav", 500ull << 20);
  write_file(out / "demo.zip", "old archive");
  const std::int64_t job = export_job(folder, out / "demo.zip", false);
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [job](const JsonValue& v) {
    return num(*v.find("id")) == job && v.find("state")->as_string() == "running";
  }));
  // Paused at a block's checkpoint, the archive is half written under its temporary name.
  ok("job_pause", obj({{"id", JsonValue(job)}}));
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [job](const JsonValue& v) {
    return num(*v.find("id")) == job && v.find("state")->as_string() == "paused";
  }));
  bool temporary = false;
  for (int i = 0; i < 500 && !temporary; ++i) {
    temporary = listing(out).size() == 2;
    if (!temporary) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(temporary);
  ok("job_cancel", obj({{"id", JsonValue(job)}}));
  EXPECT_EQ(state_of(job), "cancelled");
  EXPECT_EQ(listing(out), std::set<std::string>{"demo.zip"});
  EXPECT_EQ(read_text(out / "demo.zip"), "old archive");
}

TEST_F(ProjectArchiveHeadless, TwoExportsToOneDestinationBothComplete) {
  write_wav(media / "a.wav", 0.2);
  const fs::path folder = project("Demo", {media / "a.wav"});
  write_file(folder / "media" / "big.wav", "");
  fs::resize_file(folder / "media" / "big.wav", 200ull << 20);
  const fs::path dest = out / "demo.zip";
  // The first one waits half written while the second runs from start to end.
  const std::int64_t first = export_job(folder, dest, false);
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [first](const JsonValue& v) {
    return num(*v.find("id")) == first && v.find("state")->as_string() == "running";
  }));
  ok("job_pause", obj({{"id", JsonValue(first)}}));
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [first](const JsonValue& v) {
    return num(*v.find("id")) == first && v.find("state")->as_string() == "paused";
  }));
  const std::int64_t second = export_job(folder, dest, true);
  EXPECT_EQ(state_of(second), "done") << failure_of(second);
  ok("job_resume", obj({{"id", JsonValue(first)}}));
  EXPECT_EQ(state_of(first), "done") << failure_of(first);
  EXPECT_EQ(listing(out), std::set<std::string>{"demo.zip"});
  EXPECT_EQ(run("unzip -tq " + quoted(dest.string())).first, 0);
  EXPECT_NE(run("unzip -Z1 " + quoted(dest.string())).second.find("media/big.wav"), std::string::npos);
}

TEST_F(ProjectJobsHeadless, StartUpRemovesUnfinishedImportsOnly) {
  const fs::path dir = projects();
  write_file(dir / ".import-0123456789abcdef" / "media" / "a.wav", "RIFF");
  write_file(dir / ".import-fedcba9876543210" / "project.json", "{}");
  write_file(dir / ".import-notes" / "keep.txt", "mine");
  write_file(dir / "Demo.zorvane" / "project.json", "{}");
  app.kill9();  // as a crash in the middle of an import
  // An import of another program still working in its folder holds a lock on it.
  const int held = ::open((dir / ".import-fedcba9876543210").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  restart();
  EXPECT_EQ(listing(dir),
            (std::set<std::string>{".import-fedcba9876543210", ".import-notes", "Demo.zorvane"}));
  ::close(held);
}

}  // namespace
}  // namespace zv
