// The native dialogs: GtkFileChooserNative for files, folders and saving, GtkMessageDialog for message
// boxes. Asked for on the delivery thread, shown on the main loop and answered from their response
// signal, so the delivery thread never waits for the user.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/src/shell/gtk/gtk_shell_impl.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"
#include "zorvane/test_hooks.h"

namespace zv::shell {
namespace {

constexpr Logger kLog("shell");

// "mp3" as "*.[mM][pP]3": GTK's patterns are case-sensitive, file names on disk are not all lower-case.
std::string pattern_of(const std::string& extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += static_cast<char>(g_ascii_tolower(c));
      out += static_cast<char>(g_ascii_toupper(c));
      out += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, pattern_of(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
}

// A default path names a folder to open in, or a file: its folder, and its name for a save.
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  const std::filesystem::path p(*path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (saving && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
}

JsonValue chosen(GtkFileChooser* chooser, bool multiple) {
  GSList* files = gtk_file_chooser_get_files(chooser);
  JsonValue list = JsonValue::array();
  for (GSList* f = files; f; f = f->next) {
    if (char* p = g_file_get_path(G_FILE(f->data))) {
      list.push(JsonValue(std::string(p)));
      g_free(p);
    }
  }
  g_slist_free_full(files, g_object_unref);
  if (multiple) return list.as_array().empty() ? JsonValue() : list;
  return list.as_array().empty() ? JsonValue() : list.as_array().front();
}

struct Pending {
  Responder responder;
  bool multiple = false;
  std::vector<std::string> labels;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  JsonValue answer;
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen(GTK_FILE_CHOOSER(dialog), p->multiple);
  p->responder.ok_json(json_write(answer));
  delete p;
  g_object_unref(dialog);
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  JsonValue answer;
  if (response >= 0 && static_cast<size_t>(response) < p->labels.size())
    answer = JsonValue(p->labels[response]);
  p->responder.ok_json(json_write(answer));
  delete p;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class GtkDialogs : public DialogService {
 public:
  explicit GtkDialogs(GtkShell::Impl& s) : s_(s) {}

  void open(const OpenDialog& d, Responder r) override {
    show_file(d.title, d.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
              d.filters, d.default_path, d.multiple, std::move(r));
  }
  void save(const SaveDialog& d, Responder r) override {
    show_file(d.title, GTK_FILE_CHOOSER_ACTION_SAVE, d.filters, d.default_path, false, std::move(r));
  }
  void message(const MessageDialog& d, Responder r) override {
    auto* p =
        new Pending{std::move(r), false, d.buttons.empty() ? std::vector<std::string>{"OK"} : d.buttons};
    on_main_loop([this, d, p] {
      if (s_.destroyed) {
        p->responder.ok_json("null");
        delete p;
        return;
      }
      const GtkMessageType type = d.kind == "error"     ? GTK_MESSAGE_ERROR
                                  : d.kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
      GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(s_.window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                              "%s", d.title ? d.title->c_str() : d.message.c_str());
      if (d.title) {
        gtk_window_set_title(GTK_WINDOW(box), d.title->c_str());
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", d.message.c_str());
      }
      // The confirming button comes first in the page's list; GTK puts the last one added at the right.
      for (size_t i = p->labels.size(); i-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(box), p->labels[i].c_str(), static_cast<gint>(i));
      gtk_dialog_set_default_response(GTK_DIALOG(box), 0);
      g_signal_connect(box, "response", G_CALLBACK(on_message_response), p);
      gtk_widget_show(box);
    });
  }

 private:
  void show_file(std::optional<std::string> title, GtkFileChooserAction action,
                 std::vector<DialogFilter> filters, std::optional<std::string> default_path, bool multiple,
                 Responder r) {
    auto* p = new Pending{std::move(r), multiple, {}};
    on_main_loop([this, title, action, filters, default_path, p] {
      if (s_.destroyed) {
        p->responder.ok_json("null");
        delete p;
        return;
      }
      // The buttons in French whatever the system's language: the rest of the window is French.
      const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Enregistrer" : "_Ouvrir";
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          title ? title->c_str() : nullptr, GTK_WINDOW(s_.window), action, accept, "_Annuler");
#ifdef ZORVANE_TEST_HOOKS
      // The window test reads the labels back from GTK: it cannot read them off the screen.
      kLog.info("file chooser \"%s\" accept \"%s\" cancel \"%s\"", title ? title->c_str() : "",
                gtk_file_chooser_native_get_accept_label(dialog),
                gtk_file_chooser_native_get_cancel_label(dialog));
#endif
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
      gtk_file_chooser_set_select_multiple(chooser, p->multiple);
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, filters);
      apply_default_path(chooser, default_path, action == GTK_FILE_CHOOSER_ACTION_SAVE);
      g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), p);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
  }

  GtkShell::Impl& s_;
};

}  // namespace

std::shared_ptr<DialogService> gtk_dialogs(GtkShell::Impl& shell) {
  return std::make_shared<GtkDialogs>(shell);
}

}  // namespace zv::shell
