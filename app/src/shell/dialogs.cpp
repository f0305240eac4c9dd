/*
 * Reads the arguments of the three dialog commands into structs, writes those structs back as
 * JSON, and tells whether an answer has a form its dialog can give. The readers stop at the first
 * bad argument, in the order they read them. The scripted dialogs use the JSON form for their log
 * and error texts, and the checks before they hand out an answer. A service that refuses every
 * dialog serves a shell without a window.
 */
#include "app/src/shell/dialogs.h"

#include <algorithm>

#include "zorvane-base/src/json/json_decode.h"

namespace zv::shell {
namespace {

// Both members are required: a filter without extensions is an error, not a filter that matches
// everything.
JsonResult<DialogFilter> filter_read(const JsonValue& v) {
  ZV_TRY_ASSIGN(JsonRecord rec, JsonRecord::open(v, "struct DialogFilter", {"name", "extensions"}));
  DialogFilter f;
  ZV_TRY_ASSIGN(f.name, rec.required("name", json_string));
  ZV_TRY_ASSIGN(f.extensions, rec.required("extensions", [](const JsonValue& e) {
    return json_array_of<std::string>(e, json_string);
  }));
  return f;
}

// An absent or null argument means no filters. Anything else must be a list of filters, and one
// bad element fails the whole argument. The JSON error is reworded by hand so that it names the
// command's argument.
ArgResult<std::vector<DialogFilter>> filters_read(const CommandArgs& a) {
  auto m = arg_member(a, "filters");
  if (!m.ok()) return zv::Err{std::move(m).error()};
  if (!m.value() || m.value()->is_null()) return std::vector<DialogFilter>{};
  auto r = json_array_of<DialogFilter>(*m.value(), filter_read);
  if (!r.ok()) return zv::Err{arg_invalid_text(a, "filters", r.error().message)};
  return std::move(r).value();
}

// An empty result stands for "no labels given", which message_answer_fits() relies on to accept
// any label.
ArgResult<std::vector<std::string>> labels_read(const CommandArgs& a) {
  auto m = arg_member(a, "buttons");
  if (!m.ok()) return zv::Err{std::move(m).error()};
  if (!m.value() || m.value()->is_null()) return std::vector<std::string>{};
  auto r = json_array_of<std::string>(*m.value(), json_string);
  if (!r.ok()) return zv::Err{arg_invalid_text(a, "buttons", r.error().message)};
  return std::move(r).value();
}

JsonValue filters_json(const std::vector<DialogFilter>& filters) {
  JsonValue out = JsonValue::array();
  for (const auto& f : filters) {
    JsonValue ext = JsonValue::array();
    for (const auto& e : f.extensions) ext.push(JsonValue(e));
    out.push(JsonValue::object().set("name", f.name).set("extensions", std::move(ext)));
  }
  return out;
}

// Each call is answered at once with an error, so a caller does not wait for a dialog that cannot
// appear.
class NoWindowDialogs : public DialogService {
 public:
  void open(const OpenDialog&, Responder r) override { r.err_text(kText); }
  void save(const SaveDialog&, Responder r) override { r.err_text(kText); }
  void message(const MessageDialog&, Responder r) override { r.err_text(kText); }

 private:
  static constexpr const char* kText = "aucune fenêtre pour afficher ce dialogue";
};

}  // namespace

ArgResult<OpenDialog> open_dialog_read(const CommandArgs& a) {
  OpenDialog d;
  ZV_TRY_ASSIGN(d.title, arg_opt_string(a, "title"));
  ZV_TRY_ASSIGN(d.filters, filters_read(a));
  // Shared by the two flags below; each is assigned afresh before it is used, and an absent flag
  // counts as false.
  std::optional<bool> b;
  ZV_TRY_ASSIGN(b, arg_opt_bool(a, "multiple"));
  d.multiple = b.value_or(false);
  ZV_TRY_ASSIGN(b, arg_opt_bool(a, "directory"));
  d.directory = b.value_or(false);
  ZV_TRY_ASSIGN(d.default_path, arg_opt_string(a, "defaultPath"));
  return d;
}

ArgResult<SaveDialog> save_dialog_read(const CommandArgs& a) {
  SaveDialog d;
  ZV_TRY_ASSIGN(d.title, arg_opt_string(a, "title"));
  ZV_TRY_ASSIGN(d.filters, filters_read(a));
  ZV_TRY_ASSIGN(d.default_path, arg_opt_string(a, "defaultPath"));
  return d;
}

// Only the message is required. A missing or null kind leaves the struct's default in place, and
// missing buttons leave an empty list.
ArgResult<MessageDialog> message_dialog_read(const CommandArgs& a) {
  MessageDialog d;
  ZV_TRY_ASSIGN(d.title, arg_opt_string(a, "title"));
  ZV_TRY_ASSIGN(d.message, arg_string(a, "message"));
  auto kind_member = arg_member(a, "kind");
  if (!kind_member.ok()) return zv::Err{std::move(kind_member).error()};
  if (kind_member.value() && !kind_member.value()->is_null()) {
    // json_enum is used only as a check here; the text itself is then copied from the member,
    // which is known by then to be one of the three words.
    auto k = json_enum(*kind_member.value(), {"info", "warning", "error"});
    if (!k.ok()) return zv::Err{arg_invalid_text(a, "kind", k.error().message)};
    d.kind = kind_member.value()->as_string();
  }
  ZV_TRY_ASSIGN(d.buttons, labels_read(a));
  return d;
}

// null fits every open dialog. A single choice needs a plain string, so a list holding one path is
// refused; a multiple choice needs a list, so a lone string is refused.
bool open_answer_fits(const OpenDialog& d, const JsonValue& answer) {
  if (answer.is_null()) return true;
  if (!d.multiple) return answer.is_string();
  if (!answer.is_array()) return false;
  // Also true for an empty list, so a multiple dialog accepts a list with no paths.
  return std::all_of(answer.as_array().begin(), answer.as_array().end(),
                     [](const JsonValue& p) { return p.is_string(); });
}

bool save_answer_fits(const JsonValue& answer) {
  return answer.is_null() || answer.is_string();
}

bool message_answer_fits(const MessageDialog& d, const JsonValue& answer) {
  if (answer.is_null()) return true;
  if (!answer.is_string()) return false;
  // With buttons [Yes, No] only those exact labels fit, case included. Without a list there is
  // nothing to compare with, so any string passes.
  return d.buttons.empty() ||
         std::find(d.buttons.begin(), d.buttons.end(), answer.as_string()) != d.buttons.end();
}

// The keys are the argument names open_dialog_read() reads, so a logged dialog looks like the call
// that asked for it. The flags are written even when the call left them out, as false.
JsonValue open_dialog_json(const OpenDialog& d) {
  return JsonValue::object()
      .set("title", JsonValue::opt(d.title))
      .set("filters", filters_json(d.filters))
      .set("multiple", d.multiple)
      .set("directory", d.directory)
      .set("defaultPath", JsonValue::opt(d.default_path));
}

JsonValue save_dialog_json(const SaveDialog& d) {
  return JsonValue::object()
      .set("title", JsonValue::opt(d.title))
      .set("filters", filters_json(d.filters))
      .set("defaultPath", JsonValue::opt(d.default_path));
}

// kind is written as it stands in the struct, so the default shows when the call gave none. An
// empty list of buttons is written as an empty array.
JsonValue message_dialog_json(const MessageDialog& d) {
  JsonValue buttons = JsonValue::array();
  for (const auto& b : d.buttons) buttons.push(JsonValue(b));
  return JsonValue::object()
      .set("title", JsonValue::opt(d.title))
      .set("message", d.message)
      .set("kind", d.kind)
      .set("buttons", std::move(buttons));
}

std::shared_ptr<DialogService> no_window_dialogs() {
  return std::make_shared<NoWindowDialogs>();
}

}  // namespace zv::shell
