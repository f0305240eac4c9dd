// Files and folders dragged onto the window: their paths go to the page as the window's drag events. The
// view's own drag handling is replaced (the page uses no HTML drag and drop, and the view must never
// navigate to a dropped file). A drag that carries no file path emits nothing.
#include <string>
#include <vector>

#include "app/src/shell/gtk/gtk_shell_impl.h"

namespace zv::shell {
namespace {

GtkTargetEntry kUriList{const_cast<gchar*>("text/uri-list"), 0, 0};

std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
  for (gchar** u = uris; u && *u; ++u) {
    GFile* file = g_file_new_for_uri(*u);
    if (char* p = g_file_get_path(file)) {  // only local files have a path
      paths.emplace_back(p);
      g_free(p);
    }
    g_object_unref(file);
  }
  g_strfreev(uris);
  return paths;
}

void ask_for_data(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  if (s->pending_leave) {
    g_source_remove(s->pending_leave);
    s->pending_leave = 0;
  }
  // The paths are wanted at the enter: the data is asked for on the first motion of a drag.
  if (!s->drag_entered && !g_object_get_data(G_OBJECT(context), "zorvane-asked")) {
    g_object_set_data(G_OBJECT(context), "zorvane-asked", GINT_TO_POINTER(1));
    s->drag_wants_drop = false;
    ask_for_data(widget, context, time);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!s->drag_entered || s->pending_leave) return;
  // GTK sends drag-leave just before drag-drop: the leave is real only when no drop follows this turn.
  s->pending_leave = g_idle_add(
      [](gpointer d) -> gboolean {
        auto* sh = static_cast<GtkShell::Impl*>(d);
        sh->pending_leave = 0;
        sh->drag_entered = false;
        sh->window_events->drag_leave();
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  if (s->pending_leave) {
    g_source_remove(s->pending_leave);
    s->pending_leave = 0;
  }
  s->drag_wants_drop = true;
  ask_for_data(widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  auto* s = static_cast<GtkShell::Impl*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const std::vector<std::string> paths = paths_of(selection);
  if (!s->drag_wants_drop) {
    if (!paths.empty() && !s->drag_entered) {
      s->drag_entered = true;
      s->window_events->drag_enter(paths);
    }
    return;
  }
  s->drag_wants_drop = false;
  const bool was_entered = s->drag_entered;
  s->drag_entered = false;
  if (!paths.empty())
    s->window_events->drop(paths);
  else if (was_entered)
    s->window_events->drag_leave();
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
}

}  // namespace

void gtk_drops_attach(GtkShell::Impl& shell) {
  GtkWidget* view = GTK_WIDGET(shell.view);
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), &kUriList, 1, GDK_ACTION_COPY);
  // Connected before the view's own handlers run (they run last): returning TRUE keeps them out.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &shell);
}

}  // namespace zv::shell
