/*
 * Drives the headless shell in process: requests go in as lines of JSON from a string stream, and
 * what comes out of a pipe is compared with the exact lines expected. The hooks stand in for the
 * program, with one command name for each way a request can end. A second test makes the setup
 * hook fail, and the last one checks the state store that setup fills.
 */
#include "app/src/shell/headless.h"

#include "zorvane-base/src/json/json_write.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace zv::shell {
namespace {

// Captures what the shell writes through a pipe.
struct Captured {
  int fds[2];
  Captured() { EXPECT_EQ(::pipe(fds), 0); }
  ~Captured() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Call it after run() has returned. Nothing reads the pipe before that, so a test's whole output
  // has to fit in the pipe's buffer.
  std::string finish() {
    ::close(fds[1]);
    // Closing the write end is what lets the read loop below meet end of file; -1 keeps the
    // destructor from closing the descriptor twice.
    fds[1] = -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

TEST(HeadlessShell, AnswersEveryRequestShapeOnce) {
  Captured cap;
  HeadlessShell shell("com.zorvane.test", cap.fds[1]);
  ShellHooks hooks;
  bool exited = false;
  hooks.setup = [](const std::shared_ptr<AppHandle>& app) -> std::optional<std::string> {
    // The "state" command reads this 7 back through the request's origin.
    app->manage(std::make_shared<int>(7));
    return std::nullopt;
  };
  hooks.invoke = [](CommandRequest& r) {
    if (r.name == "echo") {
      r.responder.ok_json(zv::json_write(r.payload.json));
    } else if (r.name == "bytes") {
      r.responder.ok_bytes(r.payload.bytes);
    } else if (r.name == "fail") {
      r.responder.err_json(R"({"code":"a.b","params":{}})");
    } else if (r.name == "state") {
      r.responder.ok_json(std::to_string(*r.origin->state<int>()));
    } else if (r.name == "event") {
      // Emitted before the answer, so the event line is expected ahead of the one for id 6.
      r.origin->emit("jobs:update", "[1]");
      r.responder.ok_json("null");
    } else if (r.name == "throws") {
      throw std::runtime_error("boom");
    } else if (r.name == "async") {
      // Answers from another thread, but the join comes before the hook returns, which keeps id 8
      // ahead of id 9 in the output.
      std::thread([resp = std::move(r.responder)]() mutable { resp.ok_json("true"); }).join();
    } else if (r.name == "dropped") {
      Responder gone = std::move(r.responder);  // destroyed unanswered
    } else {
      // False means the name is unknown and leaves the answer to the shell. Names match by case:
      // "Echo" ends here, "echo" does not.
      return false;
    }
    return true;
  };
  hooks.schemes["zorvane-module"] = [](const SchemeRequest& req, const AppHandle&) {
    SchemeResponse resp;
    resp.status = 503;
    resp.body.assign(req.uri.begin(), req.uri.end());
    return resp;
  };
  hooks.on_exit = [&](const AppHandle&) { exited = true; };

  // The last two lines fail differently: "not json" yields no id, so its error carries null, while
  // the bad bytes of id 12 are still reported under 12.
  std::istringstream in(R"({"id":1,"cmd":"echo","args":{"a":[1,2.5]}})"
                        "\n"
                        R"({"id":2,"cmd":"nope"})"
                        "\n"
                        R"({"id":3,"cmd":"bytes","bytes":"AAH/"})"
                        "\n"
                        R"({"id":4,"cmd":"fail"})"
                        "\n"
                        R"({"id":5,"cmd":"state"})"
                        "\n"
                        R"({"id":6,"cmd":"event"})"
                        "\n"
                        R"({"id":7,"cmd":"throws"})"
                        "\n"
                        R"({"id":8,"cmd":"async"})"
                        "\n"
                        R"({"id":9,"cmd":"dropped"})"
                        "\n"
                        R"({"id":10,"scheme":"zorvane-module","uri":"x"})"
                        "\n"
                        R"({"id":11,"cmd":"Echo"})"
                        "\n"
                        "not json\n"
                        R"({"id":12,"cmd":"bytes","bytes":"!!"})"
                        "\n");
  EXPECT_EQ(shell.run(hooks, in), 0);
  EXPECT_TRUE(exited);
  const std::string out = cap.finish();
  const char* expected[] = {
      R"({"ready":true})",
      R"({"id":1,"ok":{"a":[1,2.5]}})",
      R"({"id":2,"err":"Command nope not found"})",
      R"({"id":3,"okBytes":"AAH/"})",
      R"({"id":4,"err":{"code":"a.b","params":{}}})",
      R"({"id":5,"ok":7})",
      R"({"event":"jobs:update","payload":[1]})",
      R"({"id":6,"ok":null})",
      R"({"id":7,"err":"erreur interne : boom"})",
      R"({"id":8,"ok":true})",
      R"({"id":9,"err":"la commande s'est terminée sans réponse"})",
      R"({"id":10,"status":503,"headers":{},"body":"eA=="})",
      R"({"id":11,"err":"Command Echo not found"})",
      R"({"id":null,"err":"requête illisible"})",
      R"({"id":12,"err":"charge binaire illisible"})",
  };
  std::string want;
  for (auto* l : expected) want += std::string(l) + "\n";
  // One comparison of the whole text, so a missing, doubled or misplaced line fails: 13 requests
  // give 15 lines, with the ready line and the event.
  EXPECT_EQ(out, want);
}

TEST(HeadlessShell, FailedSetupStopsBeforeReady) {
  Captured cap;
  HeadlessShell shell("com.zorvane.test", cap.fds[1]);
  ShellHooks hooks;
  hooks.setup = [](const std::shared_ptr<AppHandle>&) -> std::optional<std::string> {
    return std::string("io.error {\"detail\": \"unknown path\"}");
  };
  std::istringstream in("");
  EXPECT_EQ(shell.run(hooks, in), 1);
  // Not even the ready line may appear.
  EXPECT_EQ(cap.finish(), "");
}

TEST(ManagedState, EmptyUntilStoredAndNeverReplaced) {
  ManagedState s;
  EXPECT_EQ(s.get<int>(), nullptr);
  EXPECT_TRUE(s.manage(std::make_shared<int>(1)));
  // The refused 2 leaves the stored 1 in place.
  EXPECT_FALSE(s.manage(std::make_shared<int>(2)));
  EXPECT_EQ(*s.get<int>(), 1);
}

}  // namespace
}  // namespace zv::shell
