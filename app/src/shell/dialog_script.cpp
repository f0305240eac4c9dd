/*
 * Plays the part of the user: each dialog call takes the next scripted answer of its kind, checks
 * it against the dialog, optionally logs it, and responds before the call returns. Loading checks
 * the script's structure; whether an answer fits can only be checked when its dialog arrives. The
 * queues and the log share one mutex.
 */
#include "app/src/shell/dialog_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"

namespace zv::shell {
namespace {

constexpr Logger kLog("shell");

class ScriptedDialogs : public DialogService {
 public:
  // Takes ownership of log_fd and closes it on destruction; -1 means no log.
  ScriptedDialogs(std::map<std::string, std::deque<JsonValue>> answers, int log_fd)
      : answers_(std::move(answers)), log_fd_(log_fd) {}
  ~ScriptedDialogs() override {
    if (log_fd_ >= 0) ::close(log_fd_);
  }

  // The check may capture d by reference because answer() runs it before returning. save() and
  // message() follow the same path with their own check.
  void open(const OpenDialog& d, Responder r) override {
    answer(
        "open", open_dialog_json(d), [&](const JsonValue& a) { return open_answer_fits(d, a); }, r);
  }
  void save(const SaveDialog& d, Responder r) override {
    answer(
        "save", save_dialog_json(d), [](const JsonValue& a) { return save_answer_fits(a); }, r);
  }
  void message(const MessageDialog& d, Responder r) override {
    answer(
        "message", message_dialog_json(d), [&](const JsonValue& a) { return message_answer_fits(d, a); }, r);
  }

 private:
  // Exactly one response is sent per call, either the error or the answer, and its log entry is
  // attempted before it.
  template <typename Fits>
  void answer(const std::string& kind, JsonValue args, Fits fits, Responder& r) {
    // Held until the response is sent, so log lines stand in the order in which answers were
    // taken, even with calls from several threads.
    std::lock_guard lock(mu_);
    JsonValue entry = JsonValue::object().set("kind", kind).set("args", args);
    std::string error;
    // A kind the script leaves out gets an empty queue here, and so fails like one that has run
    // out.
    auto& queue = answers_[kind];
    if (queue.empty()) {
      error = "dialogue scripté : plus aucune réponse pour « " + kind + " » (" + json_write(args) + ")";
    } else if (!fits(queue.front())) {
      error = "dialogue scripté : la réponse " + json_write(queue.front()) +
              " ne convient pas au dialogue « " + kind + " » " + json_write(args);
      // The answer that did not fit is used up, so the next dialog of this kind gets the following
      // one. It is removed only after the error text has quoted it.
      queue.pop_front();
    }
    if (!error.empty()) {
      kLog.warn("%s", error.c_str());
      entry.set("error", error);
      log(entry);
      r.err_text(error);
      return;
    }
    JsonValue a = std::move(queue.front());
    queue.pop_front();
    entry.set("answer", a);
    log(entry);
    r.ok_json(json_write(a));
  }

  // Called with mu_ held. A failed write is reported in the program's log, and the dialog is still
  // answered.
  void log(const JsonValue& entry) {
    if (log_fd_ < 0) return;
    const std::string line = json_write(entry) + "\n";
    if (!write_all(log_fd_, line).ok()) kLog.error("the dialog log could not be written");
  }

  std::mutex mu_;
  std::map<std::string, std::deque<JsonValue>> answers_;
  int log_fd_;
};

}  // namespace

zv::Result<std::shared_ptr<DialogService>, std::string> scripted_dialogs(const std::string& script_path,
                                                                         const std::string& log_path) {
  std::ifstream in(script_path, std::ios::binary);
  if (!in) return zv::Err{"dialog script " + script_path + " cannot be read"};
  std::stringstream text;
  text << in.rdbuf();
  auto v = json_parse(text.str());
  if (!v.ok()) return zv::Err{"dialog script " + script_path + ": " + v.error().text()};
  if (!v.value().is_object()) return zv::Err{"dialog script " + script_path + " is not an object"};
  std::map<std::string, std::deque<JsonValue>> answers;
  for (const auto& m : v.value().as_object()) {
    // A misspelt kind such as "opne" fails at load, rather than later as a queue that seems to
    // have run out.
    if (m.key != "open" && m.key != "save" && m.key != "message")
      return zv::Err{"dialog script " + script_path + ": unknown dialog kind " + m.key};
    if (!m.value.is_array()) return zv::Err{"dialog script " + script_path + ": " + m.key + " is not a list"};
    for (const auto& a : m.value.as_array()) answers[m.key].push_back(a);
  }
  // The log is opened last, after every check of the script, so none of the error returns above
  // has a descriptor to close.
  int fd = -1;
  if (!log_path.empty()) {
    // Appends, so lines from earlier runs stay in the file.
    fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return zv::Err{"dialog log " + log_path + " cannot be opened"};
  }
  return std::shared_ptr<DialogService>(std::make_shared<ScriptedDialogs>(std::move(answers), fd));
}

}  // namespace zv::shell
