// The runtime installation inside a real job manager: uv served by the loopback server as an archive
// holding the test uv (a shell script), the health check run by the real worker over Debian's torch.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>

#include "app/src/ai/install_job.h"
#include "app/src/ai/requirements.h"
#include "app/src/ai/tests/runtime_fixture.h"
#include "app/src/ai/tests/uv_fixture.h"
#include "app/src/ai/uv_archive.h"
#include "app/src/ai/uv_source.h"
#include "app/src/ai/uv_step.h"
#include "app/src/core/clock.h"
#include "app/src/core/dir_walk.h"
#include "app/src/jobs/tests/job_fixture.h"
#include "app/src/store/jobs_db.h"
#include "testing/loopback_server.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::file_text;
using testing::process_ended;
using testing::write_text;

JsonValue parse(const std::string& text) {
  auto v = json_parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? v.value() : JsonValue();
}

// ---- the requirement texts ----

TEST(AiRequirements, BothTextsAreHashPinnedLockFilesOfTheSamePackages) {
  const std::vector<std::string> pins = {"annotated-doc==0.0.7",
                                         "annotated-types==0.8.0",
                                         "anyio==4.16.0",
                                         "click==8.5.1",
                                         "colorama==0.4.6",
                                         "demucs==4.1.0",
                                         "einops==0.8.2",
                                         "filelock==4.2.4",
                                         "fsspec==2026.9.0",
                                         "h11==0.16.0",
                                         "hf-xet==1.8.0",
                                         "httpcore2==2.3.0",
                                         "httpx2==2.3.0",
                                         "huggingface-hub==2.6.0",
                                         "idna==3.4",
                                         "jinja2==3.1.6",
                                         "julius==0.2.8",
                                         "kernels==0.19.1",
                                         "lameenc==1.9.0",
                                         "markdown-it-py==4.3.0",
                                         "markupsafe==3.0.3",
                                         "mdurl==0.1.2",
                                         "mpmath==1.3.0",
                                         "networkx==3.7",
                                         "numpy==2.5.4",
                                         "packaging==24.1",
                                         "pydantic==2.14.4",
                                         "pydantic-core==2.50.5",
                                         "pygments==2.21.0",
                                         "pyyaml==6.0.4",
                                         "regex==2026.12.8",
                                         "rich==15.0.0",
                                         "safetensors==0.8.0",
                                         "setuptools==78.1.0",
                                         "shellingham==1.5.4",
                                         "sphn==0.2.1",
                                         "sympy==1.14.0",
                                         "tokenizers==0.23.3",
                                         "tomlkit==0.15.3",
                                         "torch==2.15.0",
                                         "tqdm==4.66.5",
                                         "transformers==5.27.0",
                                         "truststore==0.10.5",
                                         "typer==0.29.3",
                                         "typing-extensions==4.16.0",
                                         "typing-inspection==0.4.5"};
  const struct {
    Variant variant;
    const char* wheels;
    const char* torch;
  } cases[] = {{Variant::Cpu, "/whl/cpu", "torch==2.15.0+cpu"},
               {Variant::Cuda, "/whl/cu132", "torch==2.15.0+cu132"}};
  const std::regex pin(R"(^([a-z0-9][a-z0-9._-]*)==([^ ;]+) \\$)");
  const std::regex hash(R"(^    --hash=sha256:[0-9a-f]{64}( \\)?$)");
  for (const auto& c : cases) {
    const std::string text(ai_requirements_text(c.variant));
    SCOPED_TRACE(variant_name(c.variant));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return ch > 0 && ch < 0x7f; }));
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(--index-url https://\S+/simple)"))) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("--extra-index-url https://") && lines[1].ends_with(c.wheels))
        << lines[1];
    EXPECT_EQ(lines[2], "");

    // Entries: the pin, its digests (the last without a continuation), then "# via" comments.
    std::vector<std::string> names;
    std::size_t i = 3;
    while (i < lines.size()) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, pin)) << "line " << i + 1 << ": " << lines[i];
      names.push_back(m[1].str() + "==" + m[2].str());
      ++i;
      std::size_t hashes = 0;
      bool open = true;
      while (i < lines.size() && lines[i].starts_with("    --hash")) {
        ASSERT_TRUE(open) << "a digest after the last one, line " << i + 1;
        ASSERT_TRUE(std::regex_match(lines[i], hash)) << lines[i];
        open = lines[i].ends_with(" \\");
        ++hashes, ++i;
      }
      EXPECT_GE(hashes, 1u) << names.back();
      EXPECT_FALSE(open) << names.back() << ": its last digest continues";
      while (i < lines.size() && lines[i].starts_with("    #")) {
        EXPECT_TRUE(lines[i].starts_with("    # via")) << lines[i];
        ++i;
      }
    }
    std::vector<std::string> expected = pins;
    *std::find(expected.begin(), expected.end(), "torch==2.15.0") = c.torch;
    EXPECT_EQ(names, expected);
  }
}

// ---- the retry path ----

TEST(AiRuntimeRebuild, OnlyAVariantGivesATask) {
  const AiRuntimeState state{"/nowhere/ai-runtime", ChangeNotifier()};
  const struct {
    const char* params;
    const char* variant;  // nullptr: no task
  } cases[] = {
      {R"({"variant":"cuda"})", "cuda"},      {R"({"variant":"cpu","other":1})", "cpu"},
      {R"({"variant":{"cpu":null}})", "cpu"}, {R"({})", nullptr},
      {R"({"variant":1})", nullptr},          {R"({"variant":"gpu"})", nullptr},
      {R"({"variant":"Cuda"})", nullptr},     {R"({"variant":{"cuda":1}})", nullptr},
      {R"({"variant":null})", nullptr},       {R"(["cpu"])", nullptr},
  };
  for (const auto& c : cases) {
    const auto task = ai_runtime_rebuild_task(state, parse(c.params));
    ASSERT_EQ(task.has_value(), c.variant != nullptr) << c.params;
    if (!task) continue;
    EXPECT_EQ(task->kind, "ai.runtime.install");
    EXPECT_EQ(json_write(task->params), std::string(R"({"variant":")") + c.variant + "\"}");
    EXPECT_FALSE(task->pausable);
    ASSERT_TRUE(task->guard.has_value());
    EXPECT_EQ(task->guard->busy.code, "ai.busy");
    EXPECT_EQ(
        std::set<std::string>(task->guard->guard.kinds.begin(), task->guard->guard.kinds.end()),
        (std::set<std::string>{"ai.separate", "karaoke.analyze", "ai.model.install", "ai.runtime.install"}));
  }
}

// ---- the uv command ----

TEST(AiUvCommand, TheEnvironmentSetsUvsFoldersAndDropsWhatCouldSteerIt) {
  for (std::string_view name : kUvRemovedVariables) ::setenv(std::string(name).c_str(), "/steer", 1);
  ::setenv("UV_CACHE_DIR", "/elsewhere", 1);
  ::setenv("ZV_KEPT_VARIABLE", "kept=with=equals", 1);
  const AiRuntimeState state{"/data/ai-runtime", ChangeNotifier()};
  const ChildSpec spec = ai_uv_command_env(ai_uv_program(state.dir), state, {"a b", "c"});
  EXPECT_EQ(spec.program, fs::path("/data/ai-runtime/uv/uv"));
  EXPECT_EQ(spec.args, (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(spec.in, ChildStdio::Null);
  EXPECT_EQ(spec.out, ChildStdio::Null);
  EXPECT_EQ(spec.err, ChildStdio::Pipe);
  std::map<std::string, std::vector<std::string>> env;
  for (const std::string& e : spec.env) env[e.substr(0, e.find('='))].push_back(e.substr(e.find('=') + 1));
  for (std::string_view name : kUvRemovedVariables) EXPECT_FALSE(env.count(std::string(name))) << name;
  EXPECT_EQ(env["UV_CACHE_DIR"], std::vector<std::string>{"/data/ai-runtime/cache"});
  EXPECT_EQ(env["UV_PYTHON_INSTALL_DIR"], std::vector<std::string>{"/data/ai-runtime/python"});
  EXPECT_EQ(env["UV_NO_CONFIG"], std::vector<std::string>{"1"});
  EXPECT_EQ(env["ZV_KEPT_VARIABLE"], std::vector<std::string>{"kept=with=equals"});
  EXPECT_EQ(env.count("PATH"), 1u);
  for (std::string_view name : kUvRemovedVariables) ::unsetenv(std::string(name).c_str());
  ::unsetenv("UV_CACHE_DIR");

  // A folder whose name is not UTF-8 reaches uv as its own bytes.
  const fs::path odd = "/data/\xff-runtime";
  EXPECT_EQ(uv_venv_args(odd).back(), "/data/\xff-runtime/venv");
  EXPECT_EQ(uv_packages_args(odd).back(), "/data/\xff-runtime/requirements.txt");
}

TEST(AiUvSource, ArchiveNamesAndPlaceholders) {
  EXPECT_EQ(uv_archive_file_name("https://h/x/uv-x86_64-unknown-linux-gnu.tar.gz"), "uv-0.13.12.tar.gz");
  EXPECT_EQ(uv_archive_file_name("http://127.0.0.1:9/uv.zip?x=1.tar.gz"), "uv-0.13.12.zip");
  EXPECT_EQ(uv_archive_file_name("http://127.0.0.1:9/uv"), "uv-0.13.12");
  EXPECT_FALSE(uv_source_published({"u", 0, std::string(64, 'a')}));
  EXPECT_FALSE(uv_source_published({"u", 10, std::string(64, '0')}));
  EXPECT_FALSE(uv_source_published({"u", 10, std::string(64, 'A')}));
  EXPECT_TRUE(uv_source_published({"u", 10, std::string(64, 'a')}));
}

// ---- the archive ----

TEST(AiUvArchive, TheMemberIsTheRegularUvAtTheTopOrInTheOneTopFolder) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  const struct {
    const char* name;
    const char* make;  // shell, run in d/<name>/ (files) with the archive written to ../<name>.<ext>
    const char* ext;
    const char* expect;  // the member's text, or the error code
  } cases[] = {
      {"nested-tgz", "mkdir t && printf A > t/uv && tar -czf ../a.tar.gz t", "tar.gz", "A"},
      {"top-zip", "printf B > uv && printf x > README && zip -q ../a.zip uv README", "zip", "B"},
      {"nested-zip", "mkdir t && printf C > t/uv && zip -qr ../a.zip t", "zip", "C"},
      {"dot-slash", "printf D > uv && tar -czf ../a.tar.gz ./uv", "tar.gz", "D"},
      {"two-tops", "mkdir t s && printf E > t/uv && printf x > s/y && tar -czf ../a.tar.gz t s", "tar.gz",
       "project.invalidArchive"},
      {"deeper", "mkdir -p t/bin && printf F > t/bin/uv && tar -czf ../a.tar.gz t", "tar.gz",
       "project.invalidArchive"},
      {"link", "mkdir t && printf G > t/real && ln -s real t/uv && tar -czf ../a.tar.gz t", "tar.gz",
       "project.invalidArchive"},
      {"folder", "mkdir -p t/uv && printf H > t/uv/uv && tar -czf ../a.tar.gz t", "tar.gz",
       "project.invalidArchive"},
      {"garbage", "head -c 5000 /dev/urandom > ../a.tar.gz", "tar.gz", "project.invalidArchive"},
      {"garbage-zip", "head -c 5000 /dev/urandom > ../a.zip", "zip", "project.invalidArchive"},
      // A stored uv whose first byte no longer matches the directory's CRC.
      {"bad-crc",
       "printf uv-MARKER > uv && zip -q0 ../a.zip uv && python3 -c \"p='../a.zip'; b=bytearray(open(p,'rb')"
       ".read()); b[b.find(b'uv-MARKER')] ^= 1; open(p,'wb').write(b)\"",
       "zip", "project.invalidArchive"},
      // Two directory entries "uv" over one member's bytes.
      {"shared-bytes",
       "python3 -c \"import zipfile, copy; z=zipfile.ZipFile('../a.zip','w'); z.writestr('uv','U'*1000); "
       "z.filelist.append(copy.copy(z.getinfo('uv'))); z.close()\"",
       "zip", "project.invalidArchive"},
      // A deflated uv that inflates to a hundred times the size its directory entry declares.
      {"past-its-size",
       "python3 -c \"import zipfile; z=zipfile.ZipFile('../a.zip','w',zipfile.ZIP_DEFLATED); "
       "z.writestr('uv','U'*100000); z.getinfo('uv').file_size=1000; z.close()\"",
       "zip", "project.invalidArchive"},
      {"truncated",
       "mkdir t && head -c 300000 /dev/urandom > t/uv && tar -czf ../b.tar.gz t && head -c 20000 ../b.tar.gz "
       "> ../a.tar.gz",
       "tar.gz", "project.invalidArchive"},
  };
  for (const auto& c : cases) {
    const fs::path work = d / c.name / "files";
    fs::create_directories(work);
    ASSERT_EQ(std::system(("cd '" + work.string() + "' && " + c.make).c_str()), 0) << c.name;
    const fs::path archive = d / c.name / (std::string("a.") + c.ext);
    auto r = uv_archive_member(archive);
    if (std::string(c.expect).find('.') == std::string::npos) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().code << " " << job_error_serialize(r.error());
      EXPECT_EQ(r.value(), c.expect) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().code, c.expect) << c.name;
      EXPECT_TRUE(r.error().params.count("detail")) << c.name;
    }
  }
  auto missing = uv_archive_member(d / "none.tar.gz");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "io.error");

  // Extraction writes uv executable, replacing an earlier one.
  const fs::path runtime = d / "rt";
  write_text(runtime / "uv" / "uv", "old");
  ASSERT_TRUE(uv_extract(d / "nested-tgz" / "a.tar.gz", runtime).ok());
  EXPECT_EQ(file_text(runtime / "uv" / "uv"), "A");
  struct stat st {};
  ASSERT_EQ(::stat((runtime / "uv" / "uv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace zv
