// The `zmod` tool as authors and scripts run it: one line on standard output, exit 0, 1 with
// "<code> <detail>", or 2 for a wrong command line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tools/zmod/src/catalog.h"
#include "tools/zmod/src/install.h"
#include "tools/zmod/src/tests/package_fixture.h"
#include "tools/zmod/src/tests/rfc8032_vectors.h"

// POSIX has programs declare this themselves; it is passed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace zv::zmod {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::Member;
using testing::TestFile;

// A status of -1 stands for a tool that did not start or did not exit by itself, so it can never
// equal an expected 0, 1 or 2.
struct ToolRun {
  int status = -1;
  std::string out;  // standard output without its final line feed
};

// Runs the tool in a child process, reads its standard output to the end, then collects its exit
// status. The arguments go in without the program name, which is added here; posix_spawn takes it
// as a path and does not search PATH.
ToolRun zmod(const std::vector<std::string>& args) {
  std::vector<std::string> argv_s = {ZV_ZMOD};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers aim into the strings of argv_s, so that vector must be complete before this
  // loop and must outlive the spawn. The null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  // Close-on-exec shuts both original descriptors in the child; the copy that dup2 places on
  // descriptor 1 does not carry the flag and stays open.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // Once this is done the parent must also close its own write end before reading: while any write
  // end is open, read would wait forever instead of reporting the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ToolRun r;
  // The output is drained before waitpid. A child that fills the pipe blocks until someone reads,
  // so waiting first could hang both sides.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // Without a child there is nothing to wait for, and pid holds no usable value; the status stays
  // -1.
  if (spawned != 0) return r;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal has no exit code and is reported as -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Removes one line feed at most, so an extra blank line would still make a comparison fail.
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

using testing::kPublic1;
using testing::kPublic2;
using testing::kSig1;
using testing::kSig2;

class Tool : public testing::PackageFixture {
 protected:
  // Writes a file under the test directory, replacing an earlier one of the same name, and creates
  // parent directories so that names like "src/ui/index.js" work. The stream is a temporary: it is
  // flushed and closed at the end of its statement, before the path reaches the tool.
  fs::path put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return p;
  }
  // The `id:hex` form that --key takes. The id must stay equal to the keyId of the signed catalogs
  // below.
  std::string key_arg() const { return "test-key:" + public_hex; }
};

TEST_F(Tool, VerifySig) {
  const std::string k1 = std::string("rfc1:") + kPublic1, k2 = std::string("rfc2:") + kPublic2;
  // 0x72 and 0x73 differ in a single bit, so a signature made for the one must fail for the other.
  const auto empty = put("empty.bin", ""), one = put("one.bin", "\x72"), flipped = put("flipped.bin", "\x73");
  std::string upper = kSig2;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string s2 = kSig2;
  // Derived from kSig1, which passes for the same key and message; the case that uses it expects
  // badSignature.
  const std::string s_plus_l = testing::with_s_plus_l(kSig1);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The put calls run while this array is built, before the first run of the tool, so cases that
  // share a file name must write the same bytes. The cases fix these rules: upper-case digits and
  // a trailing CR LF are accepted, 127 digits or a space in place of a digit give badSignature,
  // key ids are case-sensitive, and a key can be refused even when its text is 64 hex digits.
  const Case cases[] = {
      {{"verify-sig", "--key", k1, "rfc1", empty, put("s1", kSig1)}, 0, "ok"},
      {{"verify-sig", "--key", k1, "--key", k2, "rfc2", one, put("s2", s2)}, 0, "ok"},
      {{"verify-sig", "--key", k2, "rfc2", flipped, put("s2", s2)}, 1, "badSignature rfc2"},
      {{"verify-sig", "--key", k2, "rfc2", one, put("s2u", upper + "\r\n")}, 0, "ok"},
      {{"verify-sig", "--key", k2, "rfc2", one, put("s127", s2.substr(0, 127))}, 1, "badSignature rfc2"},
      {{"verify-sig", "--key", k2, "rfc2", one, put("sspace", s2.substr(0, 60) + " " + s2.substr(61))},
       1,
       "badSignature rfc2"},
      {{"verify-sig", "--key", k1, "rfc1", empty, put("spl", s_plus_l)}, 1, "badSignature rfc1"},
      {{"verify-sig", "--key", k1, "RFC1", empty, put("s1", kSig1)}, 1, "unknownKey RFC1"},
      {{"verify-sig", "--key", "bad:" + std::string(64, 'z'), "bad", empty, put("s1", kSig1)},
       1,
       "badKey bad"},
      {{"verify-sig", "--key", "np:0200000000000000000000000000000000000000000000000000000000000000", "np",
        empty, put("s1", kSig1)},
       1,
       "badKey signature error"},
  };
  for (const auto& c : cases) {
    const ToolRun r = zmod(c.args);
    // The arguments end with key id, message file and signature file, so the third from the end
    // names the key and the last one the signature.
    EXPECT_EQ(r.status, c.status) << c.args[c.args.size() - 3];
    EXPECT_EQ(r.out, c.out) << c.args[c.args.size() - 1];
  }
}

TEST_F(Tool, CheckManifest) {
  const std::string digest(64, 'a');
  // Builds the JSON text of a `files` array. The paths go through json_write_string, which adds
  // the quotes and escapes the backslash of `a\b`, so that this case reaches the path check
  // instead of failing as JSON.
  auto files = [&](const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
      std::string quoted;
      json_write_string(quoted, p);
      out += (out.empty() ? "" : ", ") + std::string(R"({"path": )") + quoted +
             R"(, "size": 1, "sha256": ")" + digest + "\"}";
    }
    return "[" + out + "]";
  };
  // `rest` is placed right before the closing brace and must therefore be empty or start with a
  // comma. The id and version are inserted as they are, without escaping.
  auto manifest = [&](const std::string& id, const std::string& version, const std::string& rest) {
    return R"({"manifestVersion": 1, "id": ")" + id + R"(", "version": ")" + version +
           R"(", "name": {"fr": "Démo"}, "publisher": "p", "keyId": "k", "minCoreVersion": "1.0.0", "platforms": [])" +
           rest + "}";
  };
  // Builds "<3.0.0,<3.0.1,...,<3.0.32": 33 comparators, one more than requirement_parse takes.
  std::string req;
  for (int i = 0; i < 33; ++i) {
    if (i) req += ",";
    req += "<3.0.";
    req += std::to_string(i);
  }
  struct Case {
    std::string text;
    int status;
    std::string out;
  };
  // The manifest object is level 1: the 127th array opens level 128.
  const std::string deep =
      manifest("demo", "1.0.0", ", \"contributes\": " + std::string(200, '[') + std::string(200, ']'));
  // Both the id and the manifest version are wrong here; expecting unsupportedManifest fixes that
  // the version is judged first.
  std::string v2 = manifest("Bad Id", "1.0.0", "");
  // 20 is the length of the replaced text, `"manifestVersion": 1`, quotes included.
  v2.replace(v2.find("\"manifestVersion\": 1"), 20, "\"manifestVersion\": 2");
  // Duplicate paths are found without regard to case ("Img/Logo.png" and "img/logo.png"), while
  // the entry must match a listed path exactly ("index.js" is not "Index.js"). In the deep case,
  // find gives the 0-based offset of the first bracket, so adding 127 gives the 1-based column of
  // the 127th. The offset counts bytes, and the é before it takes two.
  const Case cases[] = {
      {"{}", 1, "badManifest missing field `manifestVersion` at line 1 column 2"},
      {v2, 1, "unsupportedManifest 2"},
      {manifest("demo", "1.2", ""), 1,
       "badManifest version 1.2 : unexpected end of input while parsing minor version number"},
      {manifest("demo", "1.0.0", ", \"files\": " + files({"Img/Logo.png", "img/logo.png"})), 1,
       "badManifest fichier en double img/logo.png"},
      {manifest("demo", "1.0.0", ", \"files\": " + files({"a\\b"})), 1, "unsafePath a\\b"},
      {manifest("demo", "1.0.0", R"(, "entry": {"ui": "index.js"}, "files": )" + files({"Index.js"})), 1,
       "badManifest index.js absent de files"},
      {manifest("demo", "1.0.0", R"(, "dependencies": {"other": ")" + req + "\"}"), 1,
       "badManifest exigence " + req + " : excessive number of version comparators"},
      {deep, 1,
       "badManifest recursion limit exceeded at line 1 column " +
           std::to_string(deep.find(std::string(200, '[')) + 127)},
      {manifest("demo", "1.2.3", R"(, "entry": {"ui": "index.js"}, "files": )" + files({"index.js"})), 0,
       "ok demo 1.2.3"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten on each pass, which works because the write and the run happen
    // together here.
    const ToolRun r = zmod({"check-manifest", put("manifest.json", c.text)});
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.out, c.out) << c.text;
  }
  EXPECT_EQ(zmod({"check-manifest", (dir / "absent.json").string()}).out,
            "io No such file or directory (os error 2)");
}

TEST_F(Tool, Match) {
  struct Case {
    const char* req;
    const char* version;
    const char* out;
  };
  // "<=1.2" accepts 1.2.9 because a part that is not written is not compared. "^1.2.3" refuses
  // 1.3.0-beta although it lies in range: a pre-release needs a comparator that names a
  // pre-release of the same three numbers.
  const Case cases[] = {
      {"^1.2.3", "1.9.0", "true"},  {"^1.2.3", "2.0.0", "false"},         {"^1.2.3", "1.3.0-beta", "false"},
      {"^0.0.3", "0.0.4", "false"}, {"<=1.2", "1.2.9", "true"},           {"<=1.2", "1.3.0", "false"},
      {"*", "1.0.0-rc.1", "false"}, {"1.2.3-rc.1", "1.2.3-rc.2", "true"}, {"1.2.3-rc.1", "1.2.3", "true"},
  };
  for (const auto& c : cases) {
    const ToolRun r = zmod({"match", c.req, c.version});
    // "false" is an answer and not a failure, so both answers exit with 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.req << " " << c.version;
  }
  // The blank after "1.2" is skipped, then a comma must follow; the reason names the minor number
  // as the last part read.
  const ToolRun bad = zmod({"match", "1.2 3", "1.0.0"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "badManifest exigence 1.2 3 : expected comma after minor version number, found '3'");
  EXPECT_EQ(zmod({"match", "^1", "v1"}).out,
            "badManifest version v1 : unexpected character 'v' while parsing major version number");
}

TEST_F(Tool, CheckCatalog) {
  // `modules` is the raw inside of the JSON array, so several entries need their own commas.
  auto catalog = [](const std::string& key_id, const std::string& modules, int version = 1) {
    return R"({"catalogVersion": )" + std::to_string(version) + R"(, "generatedAt": 1, "keyId": ")" + key_id +
           R"(", "modules": [)" + modules + "]}";
  };
  const std::string pkg = R"({"version": "1.0.0", "url": "https://x/a.zmod", "size": 3, "sha256": ")" +
                          std::string(64, 'b') + R"(", "minCoreVersion": "1.0.0", "platforms": []})";
  // Module a has no package and b has one; both count in the expected "ok 2".
  const std::string good =
      catalog("test-key", R"({"id": "a", "name": {"fr": "A"}}, {"id": "b", "name": {"fr": "B"},
      "package": )" + pkg + "}");
  // Signs the exact bytes of `good`. The two leading spaces check that blanks before the signature
  // are tolerated.
  const auto sig = put("catalog.sig", "  " + sign(good));
  // One more blank leaves the JSON meaning unchanged but not its bytes, so the signature over
  // `good` must no longer hold.
  std::string spaced = good;
  spaced.insert(spaced.find("\"modules\""), " ");
  // An upper-case digit is refused in a package digest, unlike in a signature file.
  std::string upper = good;
  upper.replace(upper.find(std::string(64, 'b')), 1, "B");
  // Its key id is absent from the ring and the signature belongs to another text; the expected
  // unknownKey shows that the key is looked up first.
  const std::string embedded = catalog("embedded", "");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Without --key no signature file is given and only the content is checked. The last case ties
  // the count 14 to the built-in catalog, so adding or removing a module there means changing it
  // here.
  const Case cases[] = {
      {{"check-catalog", put("c1.json", good)}, 0, "ok 2"},
      {{"check-catalog", "--key", key_arg(), put("c2.json", good), sig}, 0, "ok 2"},
      {{"check-catalog", put("c3.json", catalog("k", "", 2))}, 1, "badCatalog catalogVersion 2"},
      {{"check-catalog",
        put("c4.json",
            catalog("k", R"({"id": "a", "name": {"fr": "A"}}, {"id": "a", "name": {"fr": "A"}})"))},
       1,
       "badCatalog module a"},
      {{"check-catalog", put("c5.json", upper)}, 1, "badCatalog paquet de b"},
      {{"check-catalog", "--key", key_arg(), put("c6.json", spaced), sig}, 1, "badSignature test-key"},
      {{"check-catalog", "--key", key_arg(), put("c7.json", embedded), sig}, 1, "unknownKey embedded"},
      {{"check-catalog", put("c8.json", std::string(zmod_builtin_catalog_json()))}, 0, "ok 14"},
  };
  for (const auto& c : cases) {
    const ToolRun r = zmod(c.args);
    EXPECT_EQ(r.status, c.status) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Tool, Install) {
  const std::vector<TestFile> files = {{"a.js", "console.log(1);\n"}, {"lib/b.js", "export {};\n"}};
  // Packed below without a signature, so the expected "unsigned" comes before any complaint about
  // the dependencies.
  const std::string bad_manifest = manifest_for(files, R"("dependencies": {"Bad": "1"}, )");
  // Appends members after signing: the signature stays valid, but the manifest does not list the
  // additions.
  auto with = [&](std::vector<Member> extra) {
    auto m = signed_members(files);
    m.insert(m.end(), extra.begin(), extra.end());
    return m;
  };
  std::vector<Member> longer = signed_members(files);
  // Index 2 is a.js, as the expected fileMismatch shows; its content becomes one byte longer than
  // the signed manifest states.
  longer[2].data += "!";

  struct Case {
    std::vector<Member> members;
    std::string out;
  };
  // A directory entry counts as unlisted too, and a repeated a.js is refused even with identical
  // bytes. Mode 0120777 marks a symbolic link. Keep the order: the check after the loop relies on
  // `longer` being the fifth case.
  const Case cases[] = {
      {with({{"js/", ""}}), "unlistedFile js/"},
      {with({{"a.js", "console.log(1);\n"}}), "badArchive a.js en double"},
      {{{"manifest.json", bad_manifest}, {"a.js", files[0].data}}, "unsigned"},
      {with({{"extra.txt", "x"}}), "unlistedFile extra.txt"},
      {longer, "fileMismatch a.js"},
      {with({{"raccourci", "a.js", {false, 0120777}}}), "unsafePath raccourci"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(++n);
    const fs::path dest = dir / ("dest" + tag);
    const ToolRun r = zmod({"install", "--key", key_arg(), write_zip("p" + tag + ".zmod", c.members), dest});
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
  }
  // A refused install can leave files behind: dest5 still holds the a.js with its extra byte, so a
  // file's presence does not prove an accepted package.
  EXPECT_EQ(fs::file_size(dir / "dest5/a.js"), files[0].data.size() + 1);

  const fs::path package = write_zip("good.zmod", signed_members(files));
  const fs::path dest = dir / "installed";
  const ToolRun ok = zmod({"install", "--key", key_arg(), package, dest});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "ok demo 1.2.3");
  // The signed pair byte for byte as in the package.
  ASSERT_EQ(::system(("cd '" + dir.path().string() + "' && unzip -q -d unpacked good.zmod").c_str()), 0);
  // The signature covers the bytes of the manifest, so an installed copy that was parsed and
  // written anew could fail verification.
  for (const char* name : {"manifest.json", "manifest.sig"}) {
    const std::string cmd =
        "cmp -s '" + (dir / "unpacked" / name).string() + "' '" + (dest / name).string() + "'";
    EXPECT_EQ(::system(cmd.c_str()), 0) << name;
  }
  EXPECT_EQ(zmod({"verify-installed", "--key", key_arg(), dest}).out, "ok demo 1.2.3");
  // The byte 0xFF never occurs in UTF-8, so the signature file fails as text and the code is io,
  // not badSignature. The old content is read before put truncates the file.
  put("installed/manifest.sig", "\xff" + file_text(dest / "manifest.sig"));
  const ToolRun broken = zmod({"verify-installed", "--key", key_arg(), dest});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "io stream did not contain valid UTF-8");
}

TEST_F(Tool, KeygenSignAndPackMakeAnInstallablePackage) {
  const fs::path secret = dir / "secret.key";
  // Prints the public key, 32 bytes as 64 hex digits; the secret goes to the file.
  const ToolRun made = zmod({"keygen", secret});
  ASSERT_EQ(made.status, 0);
  ASSERT_EQ(made.out.size(), 64u);
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must grant access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(zmod({"keygen", secret}).out, "io File exists (os error 17)");  // never replaces a secret
  // The key id is chosen here and not by keygen; pack must receive the same one for the install to
  // find the key.
  const std::string key = "auteur:" + made.out;

  const auto message = put("message.txt", "bonjour");
  const ToolRun sig = zmod({"sign", secret, message});
  ASSERT_EQ(sig.status, 0);
  EXPECT_EQ(sig.out.size(), 128u);
  const auto sig_file = put("message.sig", sig.out);
  EXPECT_EQ(zmod({"verify-sig", "--key", key, "auteur", message, sig_file}).out, "ok");

  // The keyId and the empty file list are there to be replaced: the checks below expect "auteur"
  // and the three packed files in the installed manifest.
  put("src/manifest.json",
      R"({"manifestVersion": 1, "id": "mon-module", "version": "0.3.0", "name": {"fr": "Mon module"},
    "publisher": "moi", "keyId": "placeholder", "minCoreVersion": "1.0.0", "platforms": ["windows-x86_64"],
    "entry": {"ui": "ui/index.js"}, "files": []})");
  put("src/ui/index.js", "export default {};\n");
  put("src/B.txt", "b");
  put("src/a/c.txt", "");
  const fs::path out = dir / "mon-module.zmod";
  const ToolRun packed = zmod({"pack", dir / "src", secret, "auteur", out});
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_EQ(packed.out, "ok mon-module 0.3.0");

  const fs::path dest = dir / "dest";
  EXPECT_EQ(zmod({"install", "--key", key, out, dest}).out, "ok mon-module 0.3.0");
  EXPECT_EQ(file_text(dest / "ui/index.js"), "export default {};\n");
  // Calls the library directly to see manifest fields that the tool does not print. A refused key
  // gives an empty ring.
  auto m = zmod_verify_installed(dest, [&] {
    auto r = zmod_keyring_add(KeyRing{}, "auteur", made.out);
    return r.ok() ? r.value() : KeyRing{};
  }());
  ASSERT_TRUE(m.ok()) << m.error().debug();
  // Upper-case B (0x42) sorts before lower-case a (0x61), which an order that ignores case would
  // reverse.
  std::vector<std::string> paths;
  for (const auto& f : m.value().files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"B.txt", "a/c.txt", "ui/index.js"}));  // byte order
  EXPECT_EQ(m.value().key_id, "auteur");

  put("src/manifest.json", R"({"manifestVersion": 1, "id": "Mon module"})");
  const ToolRun bad = zmod({"pack", dir / "src", secret, "auteur", dir / "bad.zmod"});
  EXPECT_EQ(bad.status, 1);
  // rfind from position 0 can only match at the start, so this tests a prefix and leaves the
  // column number open.
  EXPECT_EQ(bad.out.rfind("badManifest missing field `version` at line 1 column ", 0), 0u) << bad.out;
  // A failed pack must not leave an output file.
  EXPECT_FALSE(fs::exists(dir / "bad.zmod"));
}

TEST_F(Tool, WrongCommandLinesExitWithStatusTwo) {
  // The files named here do not exist, yet the status must be 2 and not 1: the form of the command
  // line is judged before any file is opened.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"unknown"},
      {"match", "^1"},
      {"verify-sig", "--key", "no-colon", "k", "m", "s"},
      {"install", "--key"},
      {"check-manifest", "a", "b"},
      {"nope", "--key", "bad:zz"},  // the command line is checked before the keys
  };
  for (const auto& args : lines) EXPECT_EQ(zmod(args).status, 2) << (args.empty() ? "" : args[0]);
}

}  // namespace
}  // namespace zv::zmod
