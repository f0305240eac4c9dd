// The native dialogs the page asks for (open, save, message box): their options as the page sends them,
// and the service that shows them. Transport-neutral: the window shows real dialogs; the headless program
// has none, and test builds can answer them from a script.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/src/core/command_args.h"
#include "app/src/shell/ipc.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "wav"
};

struct OpenDialog {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
};

struct SaveDialog {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;
};

struct MessageDialog {
  std::optional<std::string> title;
  std::string message;
  std::string kind = "info";         // "info", "warning" or "error"
  std::vector<std::string> buttons;  // labels, the confirming one first; none: a single OK
};

// The arguments of "plugin:dialog|open" {title, filters [{name, extensions}], multiple, directory,
// defaultPath}, "plugin:dialog|save" {title, filters, defaultPath} and "plugin:dialog|message" {title,
// message, kind, buttons}; a refusal is the usual argument text.
ArgResult<OpenDialog> open_dialog_read(const CommandArgs& a);
ArgResult<SaveDialog> save_dialog_read(const CommandArgs& a);
ArgResult<MessageDialog> message_dialog_read(const CommandArgs& a);

// Whether an answer fits the dialog that was asked: open gives null, a path or (multiple) a list of
// paths; save null or a path; message null or the label of one of its buttons.
bool open_answer_fits(const OpenDialog& d, const JsonValue& answer);
bool save_answer_fits(const JsonValue& answer);
bool message_answer_fits(const MessageDialog& d, const JsonValue& answer);

JsonValue open_dialog_json(const OpenDialog& d);
JsonValue save_dialog_json(const SaveDialog& d);
JsonValue message_dialog_json(const MessageDialog& d);

// Shows dialogs; each call answers exactly once through `r`, at once or later from another thread.
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual void open(const OpenDialog& d, Responder r) = 0;
  virtual void save(const SaveDialog& d, Responder r) = 0;
  virtual void message(const MessageDialog& d, Responder r) = 0;
};

// The headless program's: there is no window to show a dialog in, and saying so beats a made-up answer.
std::shared_ptr<DialogService> no_window_dialogs();

}  // namespace zv::shell
