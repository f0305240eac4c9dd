// The router of page requests: the access table, the platform commands the page calls, the dialogs and
// their script, the close guard and the window's events.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/src/shell/access_table.h"
#include "app/src/shell/router.h"
#include "app/src/shell/window_events.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane/test_hooks.h"
#ifdef ZORVANE_TEST_HOOKS
#include "app/src/shell/dialog_script.h"
#endif

namespace zv::shell {
namespace {
namespace fs = std::filesystem;

// Drives the router, the access table, the close guard and the window events inside the test
// process, with recording fakes for the window and the dialogs. A request enters through
// ShellRouter::route(), goes to the dispatcher or to a platform service, and its answer comes back
// as a JSON line in the queue of the PageChannel. Tests compare that line, then the calls the
// fakes noted, which shows both what the page is told and what was really done. The close guard
// runs on a hand-moved clock, and the scripted dialogs read and write files in a temporary folder.
struct FakeWindow : WindowControl {
  std::vector<std::string> calls;
  void destroy() override { calls.push_back("destroy"); }
  void set_fullscreen(bool on) override { calls.push_back(on ? "fullscreen on" : "fullscreen off"); }
  // std::to_string gives six decimals, so 1.25 becomes "1.250000" and the first four characters
  // leave "1.25".
  void set_zoom(double f) override { calls.push_back("zoom " + std::to_string(f).substr(0, 4)); }
};

// Answers inside the call itself, so the line is already queued when route() returns and
// Routed::call() can read it without waiting. What it notes is the parsed dialog, with defaults
// filled in, not the text the page sent.
struct FakeDialogs : DialogService {
  std::vector<std::string> calls;
  void open(const OpenDialog& d, Responder r) override {
    calls.push_back(json_write(open_dialog_json(d)));
    // ok_json takes JSON text, so the quotes are part of the value: the page gets the string
    // "/x/a.wav".
    r.ok_json(R"("/x/a.wav")");
  }
  void save(const SaveDialog& d, Responder r) override {
    calls.push_back(json_write(save_dialog_json(d)));
    r.ok_json("null");
  }
  void message(const MessageDialog& d, Responder r) override {
    calls.push_back(json_write(message_dialog_json(d)));
    // Picks the first button, or "OK" when the request named none. Going through json_write quotes
    // and escapes the label.
    r.ok_json(json_write(JsonValue(d.buttons.empty() ? std::string("OK") : d.buttons.front())));
  }
};

// Members are initialised in the order they are declared: window and dialogs must stay above
// router, whose initialiser copies their pointers.
struct Routed : ::testing::Test {
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::vector<std::string> dispatched;
  std::shared_ptr<PageChannel> page = std::make_shared<PageChannel>("main");
  // Stands for the application's dispatcher. Returning false means the name is unknown, and the
  // router turns that into the "not found" error. The name is noted before the test, so unknown
  // commands are recorded too.
  ShellRouter router{RouterServices{[this](CommandRequest& r) {
                                      dispatched.push_back(r.name);
                                      if (r.name != "app_version") return false;
                                      r.responder.ok_json(R"("1.0.0")");
                                      return true;
                                    },
                                    window, dialogs, nullptr, nullptr}};

  // The answer line of one request.
  std::string call(const std::string& name, const std::string& args = "{}", PageChannel* from = nullptr,
                   bool local = true) {
    // Without a channel the request comes from the main window's page.
    PageChannel& p = from ? *from : *page;
    CommandRequest r;
    r.name = name;
    // value() is taken without a check, so args has to be valid JSON.
    r.payload.json = json_parse(args).value();
    // The id is raw JSON text: "1" comes back as the number in {"id":1,...}.
    r.responder = p.responder_for("1");
    router.route(p, local, std::move(r));
    std::string line, last;
    // Empties the queue so that nothing is left for the next call, and keeps only the last line.
    // delivered() follows each line taken. With no answer queued the result is an empty string.
    while (p.queue().try_pop(line)) {
      last = line;
      p.queue().delivered();
    }
    return last;
  }
};

TEST(AccessTable, TheGrantedNamesByGroup) {
  const auto table = platform_access_table();
  // The group counts expected below add up to this number: 8+3+4+5+22+9+1+16+5+30 = 103. A newly
  // granted command changes both the total and its group.
  ASSERT_EQ(table.size(), 103u);
  std::map<std::string, int> groups;
  for (const auto& g : table) {
    ASSERT_TRUE(g.name.starts_with("plugin:")) << g.name;
    const auto bar = g.name.find('|');
    ASSERT_NE(bar, std::string_view::npos);
    // "plugin:" is 7 characters long. In "plugin:window|destroy" the bar is at 13, so 13 - 7 = 6
    // characters from position 7 give "window".
    ++groups[std::string(g.name.substr(7, bar - 7))];
    EXPECT_EQ(g.window, "main");
    EXPECT_TRUE(g.local_only);
  }
  const std::map<std::string, int> expected{{"app", 8},     {"dialog", 3}, {"event", 4},     {"image", 5},
                                            {"menu", 22},   {"path", 9},   {"resources", 1}, {"tray", 16},
                                            {"webview", 5}, {"window", 30}};
  EXPECT_EQ(groups, expected);
  // The same command is granted once and then refused twice, by changing only the window and then
  // only the origin.
  EXPECT_TRUE(platform_access_check("plugin:window|destroy", "main", true));
  EXPECT_FALSE(platform_access_check("plugin:window|destroy", "other", true));
  EXPECT_FALSE(platform_access_check("plugin:window|destroy", "main", false));
  // Names must match in full: a real command missing from the table, a name cut by one letter and
  // the bare prefix are all refused.
  for (const char* refused : {"plugin:window|close", "plugin:window|set_title", "plugin:updater|check",
                              "plugin:updater|download_and_install", "plugin:window|destro", "plugin:"})
    EXPECT_FALSE(platform_access_check(refused, "main", true)) << refused;
}

TEST_F(Routed, ApplicationCommandsGoStraightToTheDispatcher) {
  EXPECT_EQ(call("app_version"), R"({"id":1,"ok":"1.0.0"})");
  EXPECT_EQ(call("nope"), R"({"id":1,"err":"Command nope not found"})");
  // Even from elsewhere than the application's page: the table does not cover them.
  EXPECT_EQ(call("app_version", "{}", nullptr, /*local=*/false), R"({"id":1,"ok":"1.0.0"})");
  EXPECT_EQ(call("plugin:window|close"),
            R"({"id":1,"err":"plugin:window|close not allowed by the access table of window main"})");
  // "nope" reached the dispatcher, which declined it. The refused window command is absent: the
  // access table stopped it first.
  EXPECT_EQ(dispatched, (std::vector<std::string>{"app_version", "nope", "app_version"}));
}

TEST_F(Routed, PlatformCommandsAreCheckedForTheirWindowAndOrigin) {
  // A second channel with another window label; its refusal names that label, not "main".
  auto other = std::make_shared<PageChannel>("settings");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"a"})", other.get()),
            R"({"id":1,"err":"plugin:event|listen not allowed by the access table of window settings"})");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"a"})", nullptr, /*local=*/false),
            R"({"id":1,"err":"plugin:event|listen not allowed by the access table of window main"})");
  // Every granted command the page never calls says so, and none of them runs.
  std::set<std::string> built{"plugin:event|listen",   "plugin:event|unlisten",
                              "plugin:window|destroy", "plugin:window|set_fullscreen",
                              "plugin:dialog|open",    "plugin:dialog|save",
                              "plugin:dialog|message", "plugin:webview|set_webview_zoom"};
  for (const auto& g : platform_access_table()) {
    if (built.count(std::string(g.name))) continue;
    EXPECT_EQ(call(std::string(g.name)),
              "{\"id\":1,\"err\":\"" + std::string(g.name) + " is not implemented on Linux\"}");
  }
  // The refusals and the 95 unimplemented commands left no trace in the window, nor in the
  // dispatcher.
  EXPECT_TRUE(window->calls.empty());
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(Routed, TheCommandsThePageCalls) {
  // The rows share one page and run in order, so the subscription ids depend on the rows before:
  // the two listens give 1 and 2, then the unlisten removes 1.
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  } cases[] = {
      {"plugin:event|listen", R"({"event":"jobs:update"})", R"({"id":1,"ok":1})"},
      {"plugin:event|listen", R"({"event":"jobs:update"})", R"({"id":1,"ok":2})"},
      {"plugin:event|unlisten", R"({"event":"jobs:update","id":1})", R"({"id":1,"ok":null})"},
      {"plugin:event|listen", "{}",
       R"({"id":1,"err":"invalid args `event` for command `listen`: command listen missing required key event"})"},
      {"plugin:event|unlisten", R"({"event":"jobs:update","id":"x"})",
       R"({"id":1,"err":"invalid args `id` for command `unlisten`: invalid type: string \"x\", expected i64"})"},
      {"plugin:window|set_fullscreen", R"({"value":true})", R"({"id":1,"ok":null})"},
      {"plugin:window|set_fullscreen", R"({"value":1})",
       R"({"id":1,"err":"invalid args `value` for command `set_fullscreen`: invalid type: integer `1`, expected a boolean"})"},
      {"plugin:webview|set_webview_zoom", R"({"value":1.25})", R"({"id":1,"ok":null})"},
      {"plugin:dialog|open",
       R"({"title":"Importer","filters":[{"name":"Audio","extensions":["wav","flac"]}],"multiple":false})",
       R"({"id":1,"ok":"/x/a.wav"})"},
      {"plugin:dialog|open", R"({"filters":[{"name":"Audio"}]})",
       R"({"id":1,"err":"invalid args `filters` for command `open`: missing field `extensions`"})"},
      {"plugin:dialog|save", R"({"defaultPath":"/x/mix.wav"})", R"({"id":1,"ok":null})"},
      {"plugin:dialog|message",
       R"({"title":"Q","message":"Enregistrer ?","kind":"warning","buttons":["Oui","Non"]})",
       R"({"id":1,"ok":"Oui"})"},
      {"plugin:dialog|message", R"({"message":"x","kind":"loud"})",
       R"({"id":1,"err":"invalid args `kind` for command `message`: unknown variant `loud`, expected one of `info`, `warning`, `error`"})"},
      {"plugin:window|destroy", "{}", R"({"id":1,"ok":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
  EXPECT_TRUE(page->listens("jobs:update"));  // subscription 2 is still there
  // The set_fullscreen with the integer 1 left no entry: arguments are checked before the window
  // is touched, and a number is not taken for a boolean.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"fullscreen on", "zoom 1.25", "destroy"}));
  // Three entries for five dialog requests: the two with invalid arguments never reached the
  // service. Absent fields show their defaults, such as a null title and directory false.
  EXPECT_EQ(
      dialogs->calls,
      (std::vector<std::string>{
          R"({"title":"Importer","filters":[{"name":"Audio","extensions":["wav","flac"]}],"multiple":false,"directory":false,"defaultPath":null})",
          R"({"title":null,"filters":[],"defaultPath":"/x/mix.wav"})",
          R"({"title":"Q","message":"Enregistrer ?","kind":"warning","buttons":["Oui","Non"]})",
      }));
}

TEST(CloseGuard, ThePageDecidesUnlessItIsGoneQuiet) {
  // The guard reads the time through this lambda, which refers to now. Advancing the variable
  // moves the guard's clock without any sleeping.
  auto now = std::chrono::steady_clock::time_point{};
  CloseGuard guard([&] { return now; });
  using A = CloseGuard::Action;
  EXPECT_EQ(guard.request(false), A::Close);  // nobody guards the close
  EXPECT_EQ(guard.request(true), A::AskPage);
  now += std::chrono::seconds(4);
  // 4 s after the question is still within the limit. This request does not restart the count.
  EXPECT_EQ(guard.request(true), A::Wait);  // a second click while the page may be asking the user
  now += std::chrono::seconds(1);
  // 4 s + 1 s reaches the limit exactly, counted from the first question, and the limit itself
  // already closes.
  EXPECT_EQ(guard.request(true), A::Close);  // 5 s without an answer: the page is stuck
  // A page that called since is alive: it is asked again.
  CloseGuard live([&] { return now; });
  EXPECT_EQ(live.request(true), A::AskPage);
  // Activity settles the pending question. Otherwise the request 30 s later would be far beyond
  // the 5 s limit and would close instead of asking.
  live.page_activity();
  now += std::chrono::seconds(30);
  EXPECT_EQ(live.request(true), A::AskPage);
}

TEST(WindowEvents, CloseAndDragsReachTheListeningPage) {
  PageHub hub;
  CloseGuard guard;
  int closed = 0;
  // The callback only counts, so the test can tell a real close from a question put to the page.
  WindowEvents w(hub, guard, [&] { ++closed; });
  auto page = std::make_shared<PageChannel>("main");
  hub.add(page);
  // Takes all the lines waiting in the page's queue, in order, and leaves it empty.
  auto lines = [&] {
    std::vector<std::string> out;
    std::string l;
    while (page->queue().try_pop(l)) {
      out.push_back(l);
      page->queue().delivered();
    }
    return out;
  };
  // handle_line returns an error text, or nothing when the action was accepted, so a false result
  // means success.
  EXPECT_FALSE(w.handle_line(json_parse(R"({"shell":"close"})").value()));
  EXPECT_EQ(closed, 1);  // the page does not listen: closed at once
  // From here on the page listens, which turns the close further down into a question.
  for (const char* e : {"window:closeRequested", "window:dragEnter", "window:dragLeave", "window:dragDrop"}) {
    Responder r = page->responder_for("0");
    page->listen(e, r);
  }
  // Throws away the answers to the four listens, so that the comparison below sees events only.
  lines();
  for (const char* l : {R"({"shell":"dragEnter","paths":["/a.wav","/dossier"]})", R"({"shell":"dragLeave"})",
                        R"({"shell":"drop","paths":["/a.wav"]})", R"({"shell":"close"})"})
    EXPECT_FALSE(w.handle_line(json_parse(l).value())) << l;
  // Still the one close from the start: with a listener the second close request became an event.
  EXPECT_EQ(closed, 1);
  // The events keep the order of the lines. The action "drop" reaches the page as window:dragDrop,
  // and actions without paths carry a null payload.
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         R"({"event":"window:dragEnter","payload":{"paths":["/a.wav","/dossier"]}})",
                         R"({"event":"window:dragLeave","payload":null})",
                         R"({"event":"window:dragDrop","payload":{"paths":["/a.wav"]}})",
                         R"({"event":"window:closeRequested","payload":null})",
                     }));
  // Lines that must be refused with their exact text: an unknown action, a missing path list, a
  // list holding something other than strings, and an action that is not a string.
  struct Bad {
    const char* line;
    const char* text;
  } bad[] = {
      {R"({"shell":"explode"})", "action de fenêtre inconnue : explode"},
      {R"({"shell":"drop"})", "l'action drop demande une liste de chemins"},
      {R"({"shell":"dragEnter","paths":[1]})", "l'action dragEnter demande une liste de chemins"},
      {R"({"shell":7})", "action de fenêtre illisible"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(w.handle_line(json_parse(b.line).value()), std::optional<std::string>(b.text));
}

#ifdef ZORVANE_TEST_HOOKS
TEST(DialogScript, AnswersByKindAndFailsLoudly) {
  // mkdtemp writes the final name into its argument, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zv-dialogs-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // Each kind of dialog has its own list, used up from the front: two answers for message, one for
  // open and two for save.
  std::ofstream(dir / "script.json") << R"({"message": ["Enregistrer", "Peut-être"], "open": [["/a", "/b"]],
                                            "save": ["/x/mix.wav", null]})";
  auto service = scripted_dialogs((dir / "script.json").string(), (dir / "log.jsonl").string());
  ASSERT_TRUE(service.ok()) << service.error();
  auto page = std::make_shared<PageChannel>("main");
  // No dispatcher and no window are given: this test sends only dialog commands, which need
  // neither.
  ShellRouter router{RouterServices{nullptr, nullptr, service.value(), nullptr, nullptr}};
  auto call = [&](const std::string& name, const std::string& args) {
    CommandRequest r;
    r.name = name;
    r.payload.json = json_parse(args).value();
    r.responder = page->responder_for("1");
    router.route(*page, true, std::move(r));
    std::string line;
    // The scripted service must answer within route() itself, since nothing here waits for a later
    // line.
    EXPECT_TRUE(page->queue().try_pop(line));
    page->queue().delivered();
    return line;
  };
  const std::string buttons = R"({"message":"?","buttons":["Enregistrer","Annuler"]})";
  EXPECT_EQ(call("plugin:dialog|message", buttons), R"({"id":1,"ok":"Enregistrer"})");
  EXPECT_EQ(call("plugin:dialog|save", "{}"), R"({"id":1,"ok":"/x/mix.wav"})");
  // "Peut-être" is no button of this box; a list answers only a multiple open.
  EXPECT_NE(call("plugin:dialog|message", buttons).find("ne convient pas"), std::string::npos);
  // The refused answer is used up all the same: it was the only one for open, so the next open
  // finds the list empty although it would accept several paths.
  EXPECT_NE(call("plugin:dialog|open", R"({"multiple":false})").find("ne convient pas"), std::string::npos);
  EXPECT_NE(call("plugin:dialog|open", R"({"multiple":true})").find("plus aucune réponse"),
            std::string::npos);
  // A null in the script is a valid answer and not the end of the list: the page gets ok with
  // null.
  EXPECT_EQ(call("plugin:dialog|save", "{}"), R"({"id":1,"ok":null})");

  std::ifstream log(dir / "log.jsonl");
  std::vector<JsonValue> entries;
  for (std::string l; std::getline(log, l);) entries.push_back(json_parse(l).value());
  // One entry for each of the six calls, the three failed ones included.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(
      json_write(entries[0]),
      R"({"kind":"message","args":{"title":null,"message":"?","kind":"info","buttons":["Enregistrer","Annuler"]},"answer":"Enregistrer"})");
  // The entries follow the order of the calls: index 2 is the message whose scripted label was no
  // button, index 4 the open that found no answer left.
  EXPECT_TRUE(entries[2].find("error"));
  EXPECT_EQ(entries[4].find("kind")->as_string(), "open");

  // A script with an unknown kind, like a missing file, fails when the service is created and not
  // at the first dialog.
  std::ofstream(dir / "bad.json") << R"({"prompt": []})";
  EXPECT_FALSE(scripted_dialogs((dir / "bad.json").string(), "").ok());
  EXPECT_FALSE(scripted_dialogs((dir / "missing.json").string(), "").ok());
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace zv::shell
