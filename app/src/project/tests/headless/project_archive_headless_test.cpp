// Project archives through the real program: what an export writes (checked with python3's zipfile and
// Info-ZIP's tools), the refused destinations, hostile archives made here (python3, `zip -y`) that the
// import refuses before writing anything, a round trip, a cancelled export of a large project, and the
// start-up removal of unfinished imports.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/src/project/tests/headless/project_jobs_fixture.h"
#include "testing/needs_test_hooks.h"

namespace zv {
namespace {
using namespace testing;

// A small zip writer of our own in python3 for what zipfile will not write: declared sizes that lie, the
// large-file form and entries that share their data. entries: (name, data, method 0 or 8, declared size
// or None, Unix mode or None).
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

# The document, then `count` directory entries that all point at one deflated member of `size` zeros:
# each one whole and within its declared size.
def shared_zip(path, doc, count, size):
    data = bytes(size)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed = c.compress(data) + c.flush()
    crc = zlib.crc32(data)
    doc_name, member = b"Demo/project.json", b"Demo/media/a.wav"
    body = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(doc), len(doc), len(doc),
                       len(doc_name), 0) + doc_name + doc
    shared = len(body)
    body += struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0x21, crc, len(packed), size,
                        len(member), 0) + member + packed
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(doc), len(doc),
                          len(doc), len(doc_name), 0, 0, 0, 0, 0, 0) + doc_name
    for i in range(count):
        name = b"Demo/media/a%d.wav" % i
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0x21, crc, len(packed), size,
                               len(name), 0, 0, 0, 0, 0, shared) + name
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, count + 1, count + 1, len(central), len(body), 0)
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
  EXPECT_EQ(failure_code_of(job), "io.error");
  EXPECT_FALSE(fs::exists(out / "missing"));
}

// A name that can only be a folder is refused with the others, before any job; a name of the file
// system's full length is a destination like any other.
TEST_F(ProjectArchiveHeadless, ADestinationIsAFileNameOfAnyLegalLength) {
  write_wav(media / "a.wav", 0.2);
  const fs::path folder = project("Demo", {media / "a.wav"});
  write_file(out / "x.txt", "mine");
  const std::size_t jobs = job_count();
  for (const std::string& dest : {(out / "x.txt").string() + "/", (out / "y.zip").string() + "/"}) {
    EXPECT_EQ(err("project_export", obj({{"path", JsonValue(folder.string())},
                                         {"dest", JsonValue(dest)},
                                         {"withSources", JsonValue(false)}})),
              R"({"code":"settings.invalidDir","params":{"path":")" + dest + "\"}}");
  }
  EXPECT_EQ(job_count(), jobs);
  EXPECT_EQ(listing(out), std::set<std::string>{"x.txt"});

  const std::string longest = std::string(251, 'a') + ".zip";
  const std::int64_t job = export_job(folder, out / longest, false);
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(listing(out), (std::set<std::string>{longest, "x.txt"}));
  const auto [status, names] = run("unzip -Z1 " + quoted((out / longest).string()));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(names.substr(0, names.find('\n')), "Demo.zorvane/project.json");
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
# Each entry within its declared size, together a thousand times the archive.
raw_zip("ratio.zip", [("Demo/project.json", doc, 0, None, None),
                      ("Demo/media/a.wav", bytes(100 << 20), 8, None, None)])
shared_zip("overlap.zip", doc, 20, 1 << 20)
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
      {"overlap.zip", R"({"code":"project.invalidArchive","params":{"detail":"members overlap"}})"},
      {"ratio.zip",
       R"({"code":"project.invalidArchive","params":{"detail":"unpacks to far more than its size"}})"},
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
      EXPECT_EQ(code_in(failure), c.want) << c.archive;
    }
    // The failure is the job log's last word, and the projects folder is as it was.
    const auto log = log_of(job);
    const std::string code = code_in(failure);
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

TEST_F(ProjectArchiveHeadless, AReceivedArchiveNeverCarriesALocalFileOut) {
  // A received project names this machine's files by absolute path: the key is never played as a track
  // nor packed into the next archive; the user's own sample, recorded with its hash, is.
  write_file(app.home() / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
  write_wav(media / "kick.wav", 0.3);
  const fs::path work = app.home() / "archives";
  fs::create_directories(work);
  python(work, std::string(kRawZip) + "key, kick = " + "'" + (app.home() / ".ssh" / "id_rsa").string() +
                   "', '" + (media / "kick.wav").string() + "'\n" + R"PY(
import hashlib, json
def track(i, name, path, sha):
    return {"id": i, "name": name, "source": {"path": path, "sha256": sha, "durationMs": 300,
            "sampleRate": 48000, "channels": 2}, "gainDb": 0.0, "pan": 0.0, "mute": False, "solo": False}
sha = hashlib.sha256(open(kick, "rb").read()).hexdigest()
doc = {"schemaVersion": 1, "id": "0123456789abcdef", "name": "Reçu", "createdAt": 1700000000000,
       "modifiedAt": 1700000000000, "masterDb": 0.0, "playhead": 0.0, "looped": None,
       "tracks": [track("k1", "Clé", key, "0" * 64), track("s1", "Kick", kick, sha)]}
raw_zip("received.zip", [("Reçu.zorvane/project.json", json.dumps(doc).encode(), 8, None, None),
                         ("Reçu.zorvane/sources-unverified.json", b"[]", 0, None, None)])
)PY");
  ASSERT_EQ(state_of(import_job(work / "received.zip")), "done");
  const fs::path folder = projects() / "Reçu.zorvane";
  const JsonValue view = ok("project_open", obj({{"path", JsonValue(folder.string())}}));
  EXPECT_EQ(json_write(view.find("missing") ? *view.find("missing") : JsonValue()), R"(["k1"])");

  const fs::path dest = out / "again.zip";
  const std::int64_t job = export_job(folder, dest, true);
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(log_of(job), std::vector<std::string>{R"(warn project.sourceChanged {"name":"Clé"})"});
  const std::string report = python(out, R"PY(
import json, zipfile
z = zipfile.ZipFile("again.zip")
print([i.filename.split("/", 1)[1] for i in z.infolist()])
print(any(b"PRIVATE KEY" in z.read(i) for i in z.infolist()))
print([t["source"]["path"] for t in json.loads(z.read("Reçu.zorvane/project.json"))["tracks"]])
)PY");
  const JsonValue doc = json_parse(read_text(folder / "project.json")).value_or(JsonValue::object());
  const JsonValue* tracks = doc.find("tracks");
  ASSERT_TRUE(tracks && tracks->is_array() && tracks->size() == 2u) << read_text(folder / "project.json");
  const std::string sha = text_of(*tracks->as_array()[1].find("source"), "sha256");
  const std::string key = (app.home() / ".ssh" / "id_rsa").string(),
                    entry = "media/" + sha.substr(0, 12) + "-kick.wav";
  EXPECT_EQ(report, "['project.json', '" + entry + "']\nFalse\n['" + key + "', '" + entry + "']\n");
}

TEST_F(ProjectArchiveHeadless, AReceivedVersionIsCheckedAsTheDocumentIs) {
  write_file(app.home() / ".ssh" / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----\nsecret\n");
  const fs::path work = app.home() / "archives";
  fs::create_directories(work);
  python(work, std::string(kRawZip) + "key = '" + (app.home() / ".ssh" / "id_rsa").string() + "'\n" + R"PY(
import json
doc = {"schemaVersion": 1, "id": "0123456789abcdef", "name": "Reçu", "createdAt": 1700000000000,
       "modifiedAt": 1700000000000, "masterDb": 0.0, "playhead": 0.0, "looped": None, "tracks": []}
old = dict(doc, tracks=[{"id": "k1", "name": "Clé", "source": {"path": key, "sha256": "0" * 64,
        "durationMs": 300, "sampleRate": 48000, "channels": 2}, "gainDb": 0.0, "pan": 0.0, "mute": False,
        "solo": False}])
version = {"label": None, "auto": True, "savedAt": 1700000000000, "document": old}
raw_zip("received.zip", [("Reçu.zorvane/project.json", json.dumps(doc).encode(), 8, None, None),
                         ("Reçu.zorvane/history/1700000000000.json", json.dumps(version).encode(), 0,
                          None, None)])
)PY");
  ASSERT_EQ(state_of(import_job(work / "received.zip")), "done");
  ok("project_open", obj({{"path", JsonValue((projects() / "Reçu.zorvane").string())}}));
  const JsonValue restored = ok("project_version_restore", obj({{"id", JsonValue("1700000000000")}}));
  EXPECT_EQ(json_write(*restored.find("missing")), R"(["k1"])");
}

// A received history may hold files named like numbers that are no version's savedAt ("+1000", "1e3"):
// every version the list offers restores, as the one it names.
TEST_F(ProjectArchiveHeadless, EveryListedVersionOfAReceivedArchiveRestores) {
  const fs::path work = app.home() / "archives";
  fs::create_directories(work);
  python(work, std::string(kRawZip) + R"PY(
import json
doc = {"schemaVersion": 1, "id": "0123456789abcdef", "name": "Reçu", "createdAt": 1700000000000,
       "modifiedAt": 1700000000000, "masterDb": 0.0, "playhead": 0.0, "looped": None, "tracks": []}
entries = [("Reçu.zorvane/project.json", json.dumps(doc).encode(), 8, None, None)]
for name, saved, gain in [("1700000000000", 1700000000000, -1.0), ("0042", 42, -2.0), ("+1000", 1000, -9.0),
                          ("1e3", 1000, -9.0), ("-5", 5, -9.0), ("old", 4000, -9.0), (" 7", 7, -9.0)]:
    version = {"label": name, "auto": False, "savedAt": saved, "document": dict(doc, masterDb=gain)}
    entries.append(("Reçu.zorvane/history/" + name + ".json", json.dumps(version).encode(), 0, None, None))
raw_zip("received.zip", entries)
)PY");
  const std::int64_t imported = import_job(work / "received.zip");
  ASSERT_EQ(state_of(imported), "done") << failure_of(imported);
  ok("project_open", obj({{"path", JsonValue((projects() / "Reçu.zorvane").string())}}));

  const JsonValue list = ok("project_versions");
  ASSERT_TRUE(list.is_array()) << json_write(list);
  std::vector<std::string> ids;
  for (const auto& v : list.as_array()) {
    const std::string id = text_of(v, "id");
    ids.push_back(id);
    auto restored = app.call("project_version_restore", obj({{"id", JsonValue(id)}}));
    ASSERT_TRUE(restored && restored->find("ok")) << id << ": " << (restored ? json_write(*restored) : "");
    const double gain = restored->find("ok")->find("document")->find("masterDb")->as_double();
    EXPECT_EQ(gain, id == "0042" ? -2.0 : -1.0) << id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"1700000000000", "0042"}));
}

// A content hash names cache files: one that is a path ("../../../secret") must never come in, whether
// by a received archive, a project folder, an edited document or a library row, lest any "*.pk" file of
// the machine be served (or written) as peaks.
TEST_F(ProjectArchiveHeadless, AHashThatIsAPathIsRefused) {
  const std::string peek = "../../../secret";  // from the peaks folder to the home
  const std::int64_t id = one_file("a.wav");   // the peaks folder exists from here on
  write_file(app.home() / "secret.pk", "SECRET");
  const fs::path work = app.home() / "archives";
  fs::create_directories(work);
  const std::string doc_text = python(work, std::string(kRawZip) + "sha = '" + peek + "'\n" + R"PY(
import json
doc = {"schemaVersion": 1, "id": "0123456789abcdef", "name": "Piège", "createdAt": 1700000000000,
       "modifiedAt": 1700000000000, "masterDb": 0.0, "playhead": 0.0, "looped": None,
       "tracks": [{"id": "t1", "name": "Piste", "source": {"path": "media/a.wav", "sha256": sha,
                   "durationMs": 50, "sampleRate": 48000, "channels": 2},
                   "gainDb": 0.0, "pan": 0.0, "mute": False, "solo": False}]}
raw_zip("trap.zip", [("Piège.zorvane/project.json", json.dumps(doc).encode(), 8, None, None)])
print(json.dumps(doc), end="")
)PY");
  const std::string invalid = "project.invalid";

  const std::int64_t imported = import_job(work / "trap.zip");
  EXPECT_EQ(failure_code_of(imported), invalid);
  EXPECT_FALSE(fs::exists(projects() / "Piège.zorvane"));

  write_file(work / "Piège.zorvane" / "project.json", doc_text);
  EXPECT_EQ(code("project_open", obj({{"path", JsonValue((work / "Piège.zorvane").string())}})), invalid);
  EXPECT_EQ(code("project_track_peaks", obj({{"trackId", JsonValue("t1")}})), "project.notOpen");

  ok("project_create", obj({{"name", JsonValue("Ouvert")}}));
  auto decoded = json_parse(doc_text);
  ASSERT_TRUE(decoded.ok());
  JsonValue doc = *ok("project_current").find("document");
  doc.set("tracks", *decoded.value().find("tracks"));
  const std::string refused = err("project_apply", obj({{"document", doc}, {"gesture", JsonValue()}}));
  EXPECT_NE(refused.find("SHA-256"), std::string::npos) << refused;
  EXPECT_EQ(code("project_track_peaks", obj({{"trackId", JsonValue("t1")}})), "project.trackNotFound");

  // A library row edited outside: its peaks are neither read from nor written to that name.
  write_file(app.home() / "secret.pk", std::string(47, 'S'));  // the length 0.5 s of peaks would have
  python(work, "import sqlite3\nc = sqlite3.connect('" + (app.data_root() / "zorvane.db").string() +
                   "')\nc.execute(\"UPDATE library_files SET sha256 = '" + peek + "'\")\nc.commit()\n");
  EXPECT_EQ(code("library_peaks", obj({{"id", JsonValue(id)}, {"stem", JsonValue()}})), "store.error");
  EXPECT_EQ(read_text(app.home() / "secret.pk"), std::string(47, 'S'));
}

// A kernel view passes for a regular file of size 0 that reads on for hundreds of gigabytes: whatever
// the spelling, it is neither hashed nor taken as a track's sound, on arrival or on the way out.
TEST_F(ProjectArchiveHeadless, KernelViewsAreNeverSources) {
  const fs::path work = app.home() / "archives";
  fs::create_directories(work);
  fs::create_symlink("/proc/self/pagemap", work / "pagemap");
  const std::vector<std::string> paths = {"/proc/self/pagemap", "/proc/thread-self/pagemap",
                                          "/proc/self/root/proc/self/pagemap", (work / "pagemap").string()};
  std::string list;
  for (const auto& p : paths) list += "'" + p + "', ";
  python(work, std::string(kRawZip) + "paths = [" + list + "]\n" + R"PY(
import json
tracks = [{"id": "p%d" % i, "name": "Vue %d" % i, "source": {"path": p, "sha256": "0" * 64,
           "durationMs": 300, "sampleRate": 48000, "channels": 2}, "gainDb": 0.0, "pan": 0.0,
           "mute": False, "solo": False} for i, p in enumerate(paths)]
doc = {"schemaVersion": 1, "id": "0123456789abcdef", "name": "Vues", "createdAt": 1700000000000,
       "modifiedAt": 1700000000000, "masterDb": 0.0, "playhead": 0.0, "looped": None, "tracks": tracks}
raw_zip("views.zip", [("Vues.zorvane/project.json", json.dumps(doc).encode(), 8, None, None)])
)PY");
  const std::int64_t imported = import_job(work / "views.zip");
  ASSERT_EQ(state_of(imported), "done") << failure_of(imported);
  const fs::path folder = projects() / "Vues.zorvane";
  const JsonValue view = ok("project_open", obj({{"path", JsonValue(folder.string())}}));
  EXPECT_EQ(json_write(*view.find("missing")), R"(["p0","p1","p2","p3"])");

  const std::int64_t exported = export_job(folder, out / "vues.zip", true);
  ASSERT_EQ(state_of(exported), "done") << failure_of(exported);
  std::vector<std::string> warned;
  for (std::size_t i = 0; i < paths.size(); ++i)
    warned.push_back(R"(warn project.sourceMissing {"name":"Vue )" + std::to_string(i) + "\"}");
  EXPECT_EQ(log_of(exported), warned);
}

TEST_F(ProjectArchiveHeadless, VersionsTravelWithTheirSources) {
  write_wav(media / "kick.wav", 0.3);
  write_wav(media / "snare.wav", 0.3, 660.0);
  const fs::path folder = project("Demo", {media / "kick.wav", media / "snare.wav"}, {"Kick", "Snare"});
  // The version the save wrote keeps the snare; the document goes on without it.
  JsonValue doc = *ok("project_current").find("document");
  doc.set("tracks", JsonValue(JsonValue::Array{doc.find("tracks")->as_array()[0]}));
  apply(doc, std::nullopt);
  ok("project_save");
  std::map<std::string, std::string> entry;  // file name -> its entry in the archive
  const JsonValue files = ok("library_list");
  for (const auto& f : files.as_array()) {
    const fs::path p = f.find("path")->as_string();
    entry[p.filename().string()] =
        "media/" + f.find("sha256")->as_string().substr(0, 12) + "-" + p.filename().string();
  }

  const std::int64_t job = export_job(folder, out / "demo.zip", true);
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  const std::string report = python(out, R"PY(
import json, zipfile
z = zipfile.ZipFile("demo.zip")
names = [i.filename.split("/", 1)[1] for i in z.infolist()]
print(sorted(n for n in names if n.startswith("media/")))
for n in names:
    if n.startswith("history/"):
        print([t["source"]["path"] for t in json.loads(z.read("Demo.zorvane/" + n))["document"]["tracks"]])
)PY");
  const std::string both = "['" + entry["kick.wav"] + "', '" + entry["snare.wav"] + "']\n";
  EXPECT_EQ(report, both + both);

  // Received, the version comes back whole from the archive's own media.
  ASSERT_EQ(state_of(import_job(out / "demo.zip")), "done");
  const fs::path copy = projects() / "Demo (2).zorvane";
  ok("project_open", obj({{"path", JsonValue(copy.string())}}));
  const JsonValue versions = ok("project_versions");
  ASSERT_EQ(versions.size(), 1u);
  const JsonValue restored = ok("project_version_restore", obj({{"id", *versions.as_array()[0].find("id")}}));
  EXPECT_EQ(json_write(*restored.find("missing")), "[]");
  std::string sources;
  for (const auto& t : restored.find("document")->find("tracks")->as_array())
    sources += t.find("source")->find("path")->as_string() + " ";
  EXPECT_EQ(sources, entry["kick.wav"] + " " + entry["snare.wav"] + " ");
}

TEST_F(ProjectArchiveHeadless, AnExportLeavesOutAnOutsideFileWhoseContentChanged) {
  write_wav(media / "kick.wav", 0.3);
  const fs::path folder = project("Demo", {media / "kick.wav"}, {"Kick"});
  write_wav(media / "kick.wav", 0.3, 880.0);  // another sound under the same name
  const std::int64_t job = export_job(folder, out / "demo.zip", true);
  ASSERT_EQ(state_of(job), "done") << failure_of(job);
  EXPECT_EQ(log_of(job), std::vector<std::string>{R"(warn project.sourceChanged {"name":"Kick"})"});
  const std::string names = run("unzip -Z1 " + quoted((out / "demo.zip").string())).second;
  EXPECT_EQ(names.find("kick.wav"), std::string::npos) << names;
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
  // The first one waits half written while the second runs from start to end. The second runs in a
  // program of its own: a paused job keeps its worker, and on two processors one program runs one job
  // at a time, so a second export of the same program would wait for the first.
  const std::int64_t first = export_job(folder, dest, false);
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [first](const JsonValue& v) {
    return job_id_of(v) == first && text_of(v, "state") == "running";
  }));
  ok("job_pause", obj({{"id", JsonValue(first)}}));
  ASSERT_TRUE(app.wait_event("jobs:update", 60s, [first](const JsonValue& v) {
    return job_id_of(v) == first && text_of(v, "state") == "paused";
  }));
  // The body stops at its next block's checkpoint, its temporary archive begun.
  for (int i = 0; i < 6000 && listing(out).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(listing(out).size(), 1u);
  {
    HeadlessClient other({ZV_PROGRAM, {}, env()});
    ASSERT_TRUE(other.wait_ready()) << other.stderr_text();
    const auto answer = other.call("project_export", obj({{"path", JsonValue(folder.string())},
                                                          {"dest", JsonValue(dest.string())},
                                                          {"withSources", JsonValue(true)}}));
    ASSERT_TRUE(answer && answer->find("ok") && answer->find("ok")->is_integer())
        << (answer ? json_write(*answer) : "no answer");
    const std::int64_t second = num(*answer->find("ok"));
    const auto end = other.wait_event("jobs:update", 120s, [second](const JsonValue& v) {
      const std::string s = text_of(v, "state");
      return job_id_of(v) == second && (s == "done" || s == "failed" || s == "cancelled");
    });
    ASSERT_TRUE(end) << "the second export did not end: " << other.stderr_text();
    EXPECT_EQ(text_of(*end, "state"), "done") << json_write(*end);
  }
  // Its archive is in place, whole, with the outside file, beside the first one's temporary.
  EXPECT_EQ(run("unzip -tq " + quoted(dest.string())).first, 0);
  EXPECT_NE(run("unzip -Z1 " + quoted(dest.string())).second.find("-a.wav"), std::string::npos);
  EXPECT_EQ(listing(out).size(), 2u);
  ok("job_resume", obj({{"id", JsonValue(first)}}));
  EXPECT_EQ(state_of(first), "done") << failure_of(first);
  EXPECT_EQ(listing(out), std::set<std::string>{"demo.zip"});
  EXPECT_EQ(run("unzip -tq " + quoted(dest.string())).first, 0);
  const std::string names = run("unzip -Z1 " + quoted(dest.string())).second;
  EXPECT_NE(names.find("media/big.wav"), std::string::npos);
  EXPECT_EQ(names.find("-a.wav"), std::string::npos) << names;  // the last one renamed in place wins

  // In one program the two run side by side, or in turn where it runs one job at a time.
  const std::int64_t third = export_job(folder, dest, true), fourth = export_job(folder, dest, false);
  EXPECT_EQ(state_of(third), "done") << failure_of(third);
  EXPECT_EQ(state_of(fourth), "done") << failure_of(fourth);
  EXPECT_EQ(listing(out), std::set<std::string>{"demo.zip"});
  EXPECT_EQ(run("unzip -tq " + quoted(dest.string())).first, 0);
}

// On a projects folder whose file system has no no-replace rename (a NAS over NFS or SMB), an import
// still takes the first free name, and the next one when that is taken.
TEST_F(ProjectArchiveHeadless, ImportsPlaceTheirFolderWithoutTheNoReplaceRename) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS, a file system without renameat2's flags");
  write_wav(media / "a.wav", 0.2);
  const fs::path folder = project("Demo", {media / "a.wav"});
  ASSERT_EQ(state_of(export_job(folder, out / "demo.zip", true)), "done");
  const std::string id = json_parse(read_text(folder / "project.json")).value().find("id")->as_string();
  ASSERT_EQ(app.close_and_wait(), 0);
  restart({{"ZORVANE_TEST_NO_RENAME_FLAGS", "1"}});
  for (const char* name : {"Demo (2).zorvane", "Demo (3).zorvane"}) {
    const std::int64_t job = import_job(out / "demo.zip");
    ASSERT_EQ(state_of(job), "done") << failure_of(job);
    const auto doc = json_parse(read_text(projects() / name / "project.json"));
    ASSERT_TRUE(doc.ok()) << name;
    EXPECT_EQ(doc.value().find("id")->as_string(), id) << name;
  }
  EXPECT_EQ(listing(projects()),
            (std::set<std::string>{"Demo (2).zorvane", "Demo (3).zorvane", "Demo.zorvane"}));
}

// On such a projects folder an import claims its folder's name with an empty folder first. Killed between
// the claim and the move: after the next start the name is free again (no empty "Demo (2).zorvane" for
// good), an empty folder of the musician's beside it stays, and the next import takes the name.
TEST_F(ProjectArchiveHeadless, AnImportKilledBetweenItsClaimAndItsMoveLeavesNoEmptyProject) {
  ZV_NEEDS_TEST_HOOKS("ZORVANE_TEST_NO_RENAME_FLAGS and ZORVANE_TEST_CLAIM_HOLD_MS");
  write_wav(media / "a.wav", 0.2);
  const fs::path folder = project("Demo", {media / "a.wav"});
  ASSERT_EQ(state_of(export_job(folder, out / "demo.zip", true)), "done");
  ASSERT_EQ(app.close_and_wait(), 0);
  fs::create_directories(projects() / "Demo (3).zorvane");  // the musician's, empty
  restart({{"ZORVANE_TEST_NO_RENAME_FLAGS", "1"}, {"ZORVANE_TEST_CLAIM_HOLD_MS", "60000"}});
  const std::int64_t job = import_job(out / "demo.zip");
  ASSERT_GT(job, 0);
  const fs::path claim = projects() / "Demo (2).zorvane";
  for (int i = 0; i < 6000 && !fs::exists(claim); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(claim));
  current().kill9();
  restart();
  EXPECT_EQ(listing(projects()), (std::set<std::string>{"Demo (3).zorvane", "Demo.zorvane"}));
  const std::int64_t again = import_job(out / "demo.zip");
  ASSERT_EQ(state_of(again), "done") << failure_of(again);
  EXPECT_TRUE(fs::is_regular_file(claim / "project.json"));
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
