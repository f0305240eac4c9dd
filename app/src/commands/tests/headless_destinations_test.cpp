// Destinations that are not regular files, through the real program. A finished file is renamed over
// the name the user chose; over a FIFO, a socket or a device node that rename made the node a regular
// file (run as root against /dev/null it replaced the machine's /dev/null) and the job said "done".
// Every command that writes to a chosen path refuses such a name with its own code before anything is
// written, and a job whose destination turned into one while it ran fails and leaves it as it was.
#include <sys/stat.h>

#include <thread>

#include "app/src/project/tests/headless/project_jobs_fixture.h"
#include "testing/special_files.h"

namespace zv::testing {
namespace {

bool ffmpeg_on_path() {
  return run("command -v ffmpeg >/dev/null 2>&1").first == 0;
}

class DestinationsHeadless : public ProjectJobsHeadless {
 protected:
  JsonValue render_args(const fs::path& folder, const fs::path& dest, bool encoded = false) {
    JsonValue a = obj({{"path", JsonValue(folder.string())},
                       {"dest", JsonValue(dest.string())},
                       {"format", JsonValue("pcm16")},
                       {"rate", JsonValue(48000)}});
    if (encoded) a.set("encode", mp3_options());
    return a;
  }
  JsonValue export_args(const fs::path& folder, const fs::path& dest) {
    return obj({{"path", JsonValue(folder.string())},
                {"dest", JsonValue(dest.string())},
                {"withSources", JsonValue(false)}});
  }
  static JsonValue text_args(const fs::path& dest) {
    return obj({{"path", JsonValue(dest.string())}, {"content", JsonValue("la")}});
  }
  static JsonValue midi_args(const fs::path& dest) {
    JsonValue midi = JsonValue::array();
    for (int b : std::initializer_list<int>{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96})
      midi.push(JsonValue(b));
    return obj({{"path", JsonValue(dest.string())}, {"bytes", midi}});
  }
  static JsonValue karaoke_args(std::int64_t file_id, const fs::path& dest) {
    return obj({{"fileId", JsonValue(file_id)},
                {"request", obj({{"ass", JsonValue("")},
                                 {"out", JsonValue(dest.string())},
                                 {"width", JsonValue(640)},
                                 {"height", JsonValue(360)},
                                 {"c0", JsonValue("#000080")},
                                 {"c1", JsonValue("#004000")},
                                 {"tempo", JsonValue(1.0)},
                                 {"vocals", JsonValue(0.0)}})}});
  }
  // The project "Demo" of one short WAV, and that WAV's library id.
  std::pair<fs::path, std::int64_t> demo() {
    write_wav(media / "la.wav", 0.5);
    const fs::path folder = project("Demo", {media / "la.wav"});
    std::int64_t file_id = 0;
    const JsonValue library = ok("library_list");
    for (const auto& row : library.as_array()) file_id = num(*row.find("id"));
    return {folder, file_id};
  }
  std::size_t job_count() { return ok("jobs_list").as_array().size(); }
};

// What is made at the chosen name, and how to tell it is still there.
struct Node {
  const char* what;
  std::function<bool(const fs::path&)> make;  // false: the system cannot make it here
  std::function<bool(const fs::path&)> kept;
};

std::vector<Node> nodes() {
  auto special = [](SpecialKind k) {
    return Node{special_kind_name(k), [k](const fs::path& p) { return make_special(p, k); },
                [k](const fs::path& p) { return is_special(p, k); }};
  };
  return {special(SpecialKind::Fifo), special(SpecialKind::Socket), special(SpecialKind::CharDevice),
          Node{"folder", [](const fs::path& p) { return fs::create_directory(p); },
               [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }}};
}

TEST_F(DestinationsHeadless, ANameThatIsNoRegularFileIsRefusedBeforeAnythingIsWritten) {
  const auto [folder, file_id] = demo();
  ASSERT_NE(file_id, 0);
  const std::size_t jobs = job_count();

  struct Case {
    std::string cmd;
    std::string ext;
    std::function<JsonValue(const fs::path&)> args;
    std::function<std::string(const fs::path&)> want;
  };
  auto with_path = [](const char* code) {
    return [code](const fs::path& p) {
      return std::string(R"({"code":")") + code + R"(","params":{"path":")" + p.string() + "\"}}";
    };
  };
  std::vector<Case> cases = {
      {"project_render", "wav", [&](const fs::path& p) { return render_args(folder, p); },
       [](const fs::path& p) {
         return R"({"code":"export.invalidDest","params":{"ext":"wav","path":")" + p.string() + "\"}}";
       }},
      {"project_export", "zip", [&](const fs::path& p) { return export_args(folder, p); },
       with_path("settings.invalidDir")},
      {"file_save_text", "txt", text_args, with_path("export.invalidTextFile")},
      {"file_save_midi", "mid", midi_args, with_path("export.invalidMidiFile")},
      {"karaoke_render", "mp4", [&](const fs::path& p) { return karaoke_args(file_id, p); },
       [](const fs::path&) {
         return std::string(R"({"code":"karaoke.badRequest","params":{"detail":"chemin"}})");
       }},
  };
  if (ffmpeg_on_path())
    cases.push_back({"project_render", "mp3", [&](const fs::path& p) { return render_args(folder, p, true); },
                     [](const fs::path& p) {
                       return R"({"code":"export.invalidDest","params":{"ext":"mp3","path":")" + p.string() +
                              "\"}}";
                     }});

  std::set<std::string> made;
  for (const Node& n : nodes()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(n.what) + " as the destination of " + c.cmd + " ." + c.ext);
      const fs::path dest = out / ("n" + std::to_string(made.size()) + "." + c.ext);
      if (!n.make(dest)) break;  // this kind cannot be made here (a device needs the right to)
      made.insert(dest.filename().string());
      EXPECT_EQ(err(c.cmd, c.args(dest)), c.want(dest));
      EXPECT_TRUE(n.kept(dest));
    }
  }
  EXPECT_GE(made.size(), 3 * cases.size());  // at least the FIFO, the socket and the folder
  EXPECT_EQ(job_count(), jobs);
  EXPECT_EQ(listing(out), made);  // no temporary beside them either
}

// A name of 238 characters, 23 of them accented, is 261 bytes: more than the 255 a Linux file system
// takes for one name, in a folder that exists. Every command that writes to a chosen file says the name
// is too long and what the limit is, instead of blaming the folder or the extension, and queues nothing;
// one byte less than the limit is accepted.
TEST_F(DestinationsHeadless, ANameLongerThanItsFolderTakesIsRefusedAsTooLong) {
  const auto [folder, file_id] = demo();
  ASSERT_NE(file_id, 0);
  const auto named = [this](std::size_t accented, std::size_t plain, const std::string& ext) {
    std::string name;
    for (std::size_t i = 0; i < accented; ++i) name += "é";
    name += std::string(plain, 'a') + "." + ext;
    return out / name;
  };
  struct Case {
    std::string cmd;
    std::string ext;
    std::function<JsonValue(const fs::path&)> args;
  };
  std::vector<Case> cases = {
      {"project_render", "wav", [&](const fs::path& p) { return render_args(folder, p); }},
      {"project_export", "zip", [&](const fs::path& p) { return export_args(folder, p); }},
      {"file_save_text", "txt", text_args},
      {"file_save_midi", "mid", midi_args},
      {"karaoke_render", "mp4", [&](const fs::path& p) { return karaoke_args(file_id, p); }},
  };
  if (ffmpeg_on_path())
    cases.push_back(
        {"project_render", "mp3", [&](const fs::path& p) { return render_args(folder, p, true); }});
  const std::size_t jobs = job_count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd + " ." + c.ext);
    const fs::path dest = named(23, 214 - c.ext.size(), c.ext);
    ASSERT_EQ(dest.filename().string().size(), 261u);
    EXPECT_EQ(err(c.cmd, c.args(dest)),
              R"({"code":"export.nameTooLong","params":{"length":"261","max":"255","path":")" +
                  dest.string() + "\"}}");
  }
  EXPECT_EQ(job_count(), jobs);
  EXPECT_EQ(listing(out), std::set<std::string>{});
  // At the limit the name is the folder's to take: the text is written under it.
  const fs::path fits = named(23, 205, "txt");
  ASSERT_EQ(fits.filename().string().size(), 255u);
  ok("file_save_text", text_args(fits));
  EXPECT_EQ(listing(out), std::set<std::string>{fits.filename().string()});
}

// The name was free when the job was queued and became a FIFO while it ran: the finished file is never
// renamed over it, the job fails, and its temporaries go.
TEST_F(DestinationsHeadless, AJobWhoseDestinationBecameANodeFailsAndKeepsIt) {
  write_wav(media / "long.wav", 180.0, 440.0, 0.5, 1);
  const fs::path folder = project("Demo", {media / "long.wav"});
  // A large file of the project's media (sparse: it costs no disk to make) keeps the archive busy.
  fs::create_directories(folder / "media");
  std::ofstream(folder / "media" / "prise.wav").close();
  fs::resize_file(folder / "media" / "prise.wav", 128u << 20);
  struct Case {
    const char* what;
    std::string cmd;
    JsonValue args;
    fs::path dest;
    std::string failure;
  };
  std::vector<Case> cases = {
      {"mix", "project_render", render_args(folder, out / "mix.wav"), out / "mix.wav", "export.writeFailed"},
      {"archive", "project_export", export_args(folder, out / "demo.zip"), out / "demo.zip", "io.error"},
  };
  if (ffmpeg_on_path())
    cases.push_back({"encoded mix", "project_render", render_args(folder, out / "mix.mp3", true),
                     out / "mix.mp3", "export.writeFailed"});
  std::uintmax_t large = fs::file_size(folder / "media" / "prise.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A pause takes at the body's next checkpoint: a job past its last one when the pause comes (a busy
    // machine answers late) ends on its own and leaves nothing to resume. It is run again, with the
    // archive's large file twice as large, until a pause finds it at work.
    std::int64_t id = 0;
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 6) << "every run ended before its pause took";
      id = start(c.cmd, c.args);
      ASSERT_TRUE(current().wait_event("jobs:update", 60s, [id](const JsonValue& v) {
        return num(*v.find("id")) == id && v.find("state")->as_string() == "running";
      }));
      ok("job_pause", obj({{"id", JsonValue(id)}}));
      ASSERT_TRUE(current().wait_event("jobs:update", 60s, [id](const JsonValue& v) {
        return num(*v.find("id")) == id && v.find("state")->as_string() == "paused";
      }));
      if (make_special(c.dest, SpecialKind::Fifo) &&
          err("job_resume", obj({{"id", JsonValue(id)}})).starts_with("answered "))
        break;
      (void)end_of(id);
      fs::remove(c.dest);
      large *= 2;
      fs::resize_file(folder / "media" / "prise.wav", large);
    }
    const std::string failure = failure_of(id);
    EXPECT_EQ(code_in(failure), c.failure) << failure;
    EXPECT_NE(failure.find("« " + c.dest.filename().string() + " » n'est pas un fichier ordinaire"),
              std::string::npos)
        << failure;
    EXPECT_TRUE(is_special(c.dest, SpecialKind::Fifo));
    EXPECT_EQ(listing(out), std::set<std::string>{c.dest.filename().string()});
    fs::remove(c.dest);
  }
}

}  // namespace
}  // namespace zv::testing
