// The 130 commands of the back end in the vocabulary's order: name, how it runs, whether it reads the
// managed Core and the application handle, and its body. A row without a body answers "app.notBuilt".
#include "app/src/commands/command_table.h"

#include "app/src/commands/call.h"
#include "app/src/commands/command_contexts.h"
#include "app/src/commands/dispatch.h"
#include "app/src/commands/file_save_commands.h"
#include "app/src/commands/project_job_commands.h"
#include "app/src/commands/project_version_commands.h"
#include "app/src/commands/system_commands.h"

namespace zv::commands {
namespace {

// Each area's context, picked by its type.
JobsContext& area(CommandContexts& c, JobsContext*) {
  // The second parameter has no name and is not read. Only its pointer type matters, since it
  // selects the overload, so bind can pass a null pointer. The result is a reference because
  // JobsContext holds two folder paths by value, which a return by value would copy on each call.
  return c.jobs;
}
SettingsContext& area(CommandContexts& c, SettingsContext*) {
  // The reference points into the CommandContexts passed in, so it is valid only as long as that
  // object is, and what a body changes through it is seen by later calls.
  return c.settings;
}
LibraryContext& area(CommandContexts& c, LibraryContext*) {
  // A new area needs an overload like this one as well as a member in CommandContexts. Without it,
  // a row binding a body of that area does not compile, because a null pointer to an unrelated
  // context type converts to none of the pointer types accepted here.
  return c.library;
}
PlayerContext& area(CommandContexts& c, PlayerContext*) {
  // These overloads have to stand above bind. They live in an unnamed namespace, where
  // argument-dependent lookup does not find them when the template is instantiated, so bind sees
  // only those declared before it.
  return c.player;
}
MicContext& area(CommandContexts& c, MicContext*) {
  return c.mic;
}
RecorderContext& area(CommandContexts& c, RecorderContext*) {
  return c.recorder;
}
ProjectContext& area(CommandContexts& c, ProjectContext*) {
  return c.project;
}
RepairContext& area(CommandContexts& c, RepairContext*) {
  return c.repair;
}
AiContext& area(CommandContexts& c, AiContext*) {
  return c.ai;
}
ModulesContext& area(CommandContexts& c, ModulesContext*) {
  // ModulesContext and ModuleDataContext are separate types with separate overloads, so the two
  // cannot be mixed up: a body gets the one its signature names, whatever prefix its command has.
  // In the same way cache_clear lands in the jobs overload, because cmd_cache_clear takes a
  // JobsContext&.
  return c.modules;
}
PlaylistContext& area(CommandContexts& c, PlaylistContext*) {
  return c.playlist;
}
ConvertContext& area(CommandContexts& c, ConvertContext*) {
  // Reached by the five convert rows, whose bodies take a ConvertContext&. That struct is made of
  // references alone, so the manager and states behind it are shared with whoever else refers to
  // them.
  return c.convert;
}
LoopsContext& area(CommandContexts& c, LoopsContext*) {
  return c.loops;
}
UpdateContext& area(CommandContexts& c, UpdateContext*) {
  return c.update;
}
ListeningContext& area(CommandContexts& c, ListeningContext*) {
  return c.listening;
}
ModuleDataContext& area(CommandContexts& c, ModuleDataContext*) {
  return c.module_data;
}
MasterContext& area(CommandContexts& c, MasterContext*) {
  return c.master;
}
KaraokeContext& area(CommandContexts& c, KaraokeContext*) {
  // Reached by rows such as karaoke_vocals, whose body takes a KaraokeContext&. Moving a body to
  // another area means changing its first parameter; the row itself stays as it is, since bind
  // deduces the context again.
  return c.karaoke;
}

// Declared without a definition because it is named only inside decltype, where nothing is called.
// Passing it a body lets the compiler deduce Context from the first parameter: for cmd_job_pause,
// a void (*)(JobsContext&, Call&), the result is JobsContext. A body that takes only a Call&, such
// as cmd_app_version, does not fit the pattern and cannot go through bind, so its row stores its
// address directly.
template <typename Context>
Context context_type_of(void (*)(Context&, Call&));

// A row's body: the body of an area, handed that area's context only.
template <auto AreaBody>
void bind(Call& call) {
  using Context = decltype(context_type_of(AreaBody));
  // The dispatcher reads the contexts of every row that takes Core; were a row to take them without
  // saying so, its call is answered as one made before set-up.
  if (!call.contexts) return call.reject(state_not_managed_text(call.spec.name));
  // The typed null pointer picks the overload at compile time. For bind<cmd_job_pause>, Context is
  // JobsContext, area returns call.contexts->jobs, and the line amounts to
  // cmd_job_pause(contexts.jobs, call). Since the body is a template argument, each one gives its
  // own plain function with the signature of Body, and the table needs no captured state. Nothing
  // is caught here: an exception from the body goes on to run_call, which answers it.
  AreaBody(area(*call.contexts, static_cast<Context*>(nullptr)), call);
}

using enum Shape;

// A row whose body goes through bind needs takes_core = true: without it run_call leaves contexts
// null and bind rejects the call. Rows holding a bare address, such as app_version or
// audio_devices, leave it at false and run even before Core is managed. Only Async moves a body to
// the task runtime; Direct and Sync both hold up the delivering thread until the body returns, so
// a slow body belongs under Async. Names must be unique, because command_find stops at the first
// match and a second row of the same name would never run. Designated initializers must keep the
// field order of CommandSpec.
constexpr CommandSpec kTable[] = {
    {.name = "jobs_list", .shape = Direct, .takes_core = true, .body = bind<cmd_jobs_list>},
    {.name = "job_log", .shape = Direct, .takes_core = true, .body = bind<cmd_job_log>},
    {.name = "job_pause", .shape = Sync, .takes_core = true, .body = bind<cmd_job_pause>},
    {.name = "job_resume", .shape = Sync, .takes_core = true, .body = bind<cmd_job_resume>},
    {.name = "job_retry", .shape = Sync, .takes_core = true, .body = bind<cmd_job_retry>},
    {.name = "job_cancel", .shape = Direct, .takes_core = true, .body = bind<cmd_job_cancel>},
    {.name = "app_version", .shape = Direct, .body = &cmd_app_version},
    {.name = "settings_get", .shape = Direct, .takes_core = true, .body = bind<cmd_settings_get>},
    {.name = "settings_update", .shape = Direct, .takes_core = true, .body = bind<cmd_settings_update>},
    {.name = "settings_reset_dirs",
     .shape = Direct,
     .takes_core = true,
     .body = bind<cmd_settings_reset_dirs>},
    {.name = "storage_info", .shape = Async, .takes_core = true, .body = bind<cmd_storage_info>},
    {.name = "cache_clear", .shape = Sync, .takes_core = true, .body = bind<cmd_cache_clear>},
    {.name = "audio_devices", .shape = Async, .body = &cmd_audio_devices},
    {.name = "hardware_profile", .shape = Async, .body = &cmd_hardware_profile},
    {.name = "file_save_text", .shape = Async, .body = &cmd_file_save_text},
    {.name = "file_save_midi", .shape = Async, .body = &cmd_file_save_midi},
    {.name = "update_check",
     .shape = Async,
     .takes_core = true,
     .takes_app = true,
     .body = bind<cmd_update_check>},
    {.name = "update_download",
     .shape = Sync,
     .takes_core = true,
     .takes_app = true,
     .body = bind<cmd_update_download>},
    {.name = "update_install", .shape = Sync, .takes_core = true, .body = bind<cmd_update_install>},
    {.name = "player_load", .shape = Async, .takes_core = true, .body = bind<cmd_player_load>},
    {.name = "player_play", .shape = Sync, .takes_core = true, .body = bind<cmd_player_play>},
    {.name = "player_pause", .shape = Sync, .takes_core = true, .body = bind<cmd_player_pause>},
    {.name = "player_stop", .shape = Sync, .takes_core = true, .body = bind<cmd_player_stop>},
    {.name = "player_seek", .shape = Sync, .takes_core = true, .body = bind<cmd_player_seek>},
    {.name = "player_loop", .shape = Sync, .takes_core = true, .body = bind<cmd_player_loop>},
    {.name = "player_state", .shape = Sync, .takes_core = true, .body = bind<cmd_player_state>},
    {.name = "player_volume", .shape = Sync, .takes_core = true, .body = bind<cmd_player_volume>},
    {.name = "studio_load", .shape = Async, .takes_core = true, .body = bind<cmd_studio_load>},
    {.name = "metronome_set", .shape = Sync, .takes_core = true, .body = bind<cmd_metronome_set>},
    {.name = "metronome_start", .shape = Sync, .takes_core = true, .body = bind<cmd_metronome_start>},
    {.name = "metronome_stop", .shape = Sync, .takes_core = true, .body = bind<cmd_metronome_stop>},
    {.name = "mic_start", .shape = Async, .takes_core = true, .takes_app = true, .body = bind<cmd_mic_start>},
    {.name = "mic_stop", .shape = Direct, .takes_core = true, .body = bind<cmd_mic_stop>},
    {.name = "recorder_open",
     .shape = Async,
     .takes_core = true,
     .takes_app = true,
     .body = bind<cmd_recorder_open>},
    {.name = "recorder_monitor", .shape = Async, .takes_core = true, .body = bind<cmd_recorder_monitor>},
    {.name = "recorder_start", .shape = Async, .takes_core = true, .body = bind<cmd_recorder_start>},
    {.name = "recorder_stop", .shape = Async, .takes_core = true, .body = bind<cmd_recorder_stop>},
    {.name = "recorder_close", .shape = Sync, .takes_core = true, .body = bind<cmd_recorder_close>},
    {.name = "library_list", .shape = Async, .takes_core = true, .body = bind<cmd_library_list>},
    {.name = "library_import", .shape = Direct, .takes_core = true, .body = bind<cmd_library_import>},
    {.name = "library_remove", .shape = Async, .takes_core = true, .body = bind<cmd_library_remove>},
    {.name = "library_edit", .shape = Async, .takes_core = true, .body = bind<cmd_library_edit>},
    {.name = "library_tag", .shape = Async, .takes_core = true, .body = bind<cmd_library_tag>},
    {.name = "library_set_bpm", .shape = Async, .takes_core = true, .body = bind<cmd_library_set_bpm>},
    {.name = "library_set_cover", .shape = Async, .takes_core = true, .body = bind<cmd_library_set_cover>},
    {.name = "library_history", .shape = Async, .takes_core = true, .body = bind<cmd_library_history>},
    {.name = "library_extensions", .shape = Direct, .takes_core = true, .body = bind<cmd_library_extensions>},
    {.name = "library_reread", .shape = Sync, .takes_core = true, .body = bind<cmd_library_reread>},
    {.name = "library_peaks", .shape = Async, .takes_core = true, .body = bind<cmd_library_peaks>},
    {.name = "library_analyze", .shape = Sync, .takes_core = true, .body = bind<cmd_library_analyze>},
    {.name = "library_analyze_music",
     .shape = Direct,
     .takes_core = true,
     .body = bind<cmd_library_analyze_music>},
    {.name = "library_music", .shape = Async, .takes_core = true, .body = bind<cmd_library_music>},
    {.name = "library_find_chords", .shape = Sync, .takes_core = true, .body = bind<cmd_library_find_chords>},
    {.name = "library_chords", .shape = Async, .takes_core = true, .body = bind<cmd_library_chords>},
    {.name = "library_find_notes", .shape = Sync, .takes_core = true, .body = bind<cmd_library_find_notes>},
    {.name = "library_notes", .shape = Async, .takes_core = true, .body = bind<cmd_library_notes>},
    {.name = "library_stems", .shape = Async, .takes_core = true, .body = bind<cmd_library_stems>},
    {.name = "projects_list", .shape = Async, .takes_core = true, .body = bind<cmd_projects_list>},
    {.name = "project_create", .shape = Async, .takes_core = true, .body = bind<cmd_project_create>},
    {.name = "project_open", .shape = Async, .takes_core = true, .body = bind<cmd_project_open>},
    {.name = "project_open_origin",
     .shape = Async,
     .takes_core = true,
     .body = bind<cmd_project_open_origin>},
    {.name = "project_close", .shape = Async, .takes_core = true, .body = bind<cmd_project_close>},
    {.name = "project_save", .shape = Async, .takes_core = true, .body = bind<cmd_project_save>},
    {.name = "project_current", .shape = Sync, .takes_core = true, .body = bind<cmd_project_current>},
    {.name = "project_apply", .shape = Sync, .takes_core = true, .body = bind<cmd_project_apply>},
    {.name = "project_undo", .shape = Sync, .takes_core = true, .body = bind<cmd_project_undo>},
    {.name = "project_redo", .shape = Sync, .takes_core = true, .body = bind<cmd_project_redo>},
    {.name = "project_rename", .shape = Async, .takes_core = true, .body = bind<cmd_project_rename>},
    {.name = "project_duplicate", .shape = Async, .takes_core = true, .body = bind<cmd_project_duplicate>},
    {.name = "project_relink", .shape = Async, .takes_core = true, .body = bind<cmd_project_relink>},
    {.name = "project_add_tracks", .shape = Async, .takes_core = true, .body = bind<cmd_project_add_tracks>},
    {.name = "project_track_peaks",
     .shape = Async,
     .takes_core = true,
     .body = bind<cmd_project_track_peaks>},
    {.name = "project_forget", .shape = Sync, .takes_core = true, .body = bind<cmd_project_forget>},
    {.name = "project_export", .shape = Sync, .takes_core = true, .body = bind<cmd_project_export>},
    {.name = "project_import", .shape = Sync, .takes_core = true, .body = bind<cmd_project_import>},
    {.name = "project_render", .shape = Sync, .takes_core = true, .body = bind<cmd_project_render>},
    {.name = "project_render_reveal",
     .shape = Sync,
     .takes_core = true,
     .body = bind<cmd_project_render_reveal>},
    {.name = "project_render_tracks",
     .shape = Sync,
     .takes_core = true,
     .body = bind<cmd_project_render_tracks>},
    {.name = "project_recover", .shape = Sync, .takes_core = true, .body = bind<cmd_project_recover>},
    {.name = "project_recover_takes",
     .shape = Sync,
     .takes_core = true,
     .body = bind<cmd_project_recover_takes>},
    {.name = "project_versions", .shape = Sync, .takes_core = true, .body = bind<cmd_project_versions>},
    {.name = "project_version_create",
     .shape = Sync,
     .takes_core = true,
     .body = bind<cmd_project_version_create>},
    {.name = "project_version_restore",
     .shape = Direct,
     .takes_core = true,
     .body = bind<cmd_project_version_restore>},
    {.name = "master_measure", .shape = Sync, .takes_core = true, .body = bind<cmd_master_measure>},
    {.name = "master_loudness", .shape = Sync, .takes_core = true, .body = bind<cmd_master_loudness>},
    {.name = "repair_start", .shape = Sync, .takes_core = true, .body = bind<cmd_repair_start>},
    {.name = "repair_result", .shape = Async, .takes_core = true, .body = bind<cmd_repair_result>},
    {.name = "repair_project", .shape = Async, .takes_core = true, .body = bind<cmd_repair_project>},
    {.name = "loops_analyze", .shape = Sync, .takes_core = true, .body = bind<cmd_loops_analyze>},
    {.name = "loops_report", .shape = Async, .takes_core = true, .body = bind<cmd_loops_report>},
    {.name = "loops_peaks", .shape = Async, .takes_core = true, .body = bind<cmd_loops_peaks>},
    {.name = "loops_export", .shape = Sync, .takes_core = true, .body = bind<cmd_loops_export>},
    {.name = "loops_project", .shape = Async, .takes_core = true, .body = bind<cmd_loops_project>},
    {.name = "loops_reveal", .shape = Sync, .takes_core = true, .body = bind<cmd_loops_reveal>},
    {.name = "playlist_measure", .shape = Sync, .takes_core = true, .body = bind<cmd_playlist_measure>},
    {.name = "playlist_loudness", .shape = Async, .takes_core = true, .body = bind<cmd_playlist_loudness>},
    {.name = "playlist_render", .shape = Sync, .takes_core = true, .body = bind<cmd_playlist_render>},
    {.name = "playlist_latest", .shape = Sync, .takes_core = true, .body = bind<cmd_playlist_latest>},
    {.name = "playlist_forget", .shape = Async, .takes_core = true, .body = bind<cmd_playlist_forget>},
    {.name = "playlist_project", .shape = Async, .takes_core = true, .body = bind<cmd_playlist_project>},
    {.name = "ai_runtime", .shape = Sync, .takes_core = true, .body = bind<cmd_ai_runtime>},
    {.name = "ai_runtime_check", .shape = Async, .takes_core = true, .body = bind<cmd_ai_runtime_check>},
    {.name = "ai_runtime_install", .shape = Sync, .takes_core = true, .body = bind<cmd_ai_runtime_install>},
    {.name = "ai_runtime_remove", .shape = Async, .takes_core = true, .body = bind<cmd_ai_runtime_remove>},
    {.name = "ai_models", .shape = Sync, .takes_core = true, .body = bind<cmd_ai_models>},
    {.name = "ai_model_install", .shape = Sync, .takes_core = true, .body = bind<cmd_ai_model_install>},
    {.name = "ai_model_remove", .shape = Async, .takes_core = true, .body = bind<cmd_ai_model_remove>},
    {.name = "ai_separate", .shape = Async, .takes_core = true, .body = bind<cmd_ai_separate>},
    {.name = "ai_separations", .shape = Async, .takes_core = true, .body = bind<cmd_ai_separations>},
    {.name = "ai_separation_plan", .shape = Async, .takes_core = true, .body = bind<cmd_ai_separation_plan>},
    {.name = "ai_separation_project",
     .shape = Async,
     .takes_core = true,
     .body = bind<cmd_ai_separation_project>},
    {.name = "ai_export_stems", .shape = Async, .takes_core = true, .body = bind<cmd_ai_export_stems>},
    {.name = "karaoke_start", .shape = Async, .takes_core = true, .body = bind<cmd_karaoke_start>},
    {.name = "karaoke_analysis", .shape = Async, .takes_core = true, .body = bind<cmd_karaoke_analysis>},
    {.name = "karaoke_vocals", .shape = Async, .takes_core = true, .body = bind<cmd_karaoke_vocals>},
    {.name = "karaoke_instrumental",
     .shape = Async,
     .takes_core = true,
     .body = bind<cmd_karaoke_instrumental>},
    {.name = "karaoke_render", .shape = Async, .takes_core = true, .body = bind<cmd_karaoke_render>},
    {.name = "karaoke_reveal", .shape = Sync, .takes_core = true, .body = bind<cmd_karaoke_reveal>},
    {.name = "convert_view", .shape = Sync, .takes_core = true, .body = bind<cmd_convert_view>},
    {.name = "convert_start", .shape = Sync, .takes_core = true, .body = bind<cmd_convert_start>},
    {.name = "convert_reveal", .shape = Sync, .takes_core = true, .body = bind<cmd_convert_reveal>},
    {.name = "convert_ffmpeg_install",
     .shape = Direct,
     .takes_core = true,
     .body = bind<cmd_convert_ffmpeg_install>},
    {.name = "convert_ffmpeg_remove",
     .shape = Async,
     .takes_core = true,
     .body = bind<cmd_convert_ffmpeg_remove>},
    {.name = "modules_list", .shape = Sync, .takes_core = true, .body = bind<cmd_modules_list>},
    {.name = "modules_refresh", .shape = Async, .takes_core = true, .body = bind<cmd_modules_refresh>},
    {.name = "module_install", .shape = Sync, .takes_core = true, .body = bind<cmd_module_install>},
    {.name = "module_uninstall", .shape = Async, .takes_core = true, .body = bind<cmd_module_uninstall>},
    {.name = "module_rollback", .shape = Async, .takes_core = true, .body = bind<cmd_module_rollback>},
    {.name = "module_data_get", .shape = Async, .takes_core = true, .body = bind<cmd_module_data_get>},
    {.name = "module_data_set", .shape = Async, .takes_core = true, .body = bind<cmd_module_data_set>},
};

}  // namespace

// The one way to the rows from outside this unnamed namespace. command_find walks the span from
// front to back on each lookup, so a row's position changes nothing but the number of length tests
// made before it is reached.
std::span<const CommandSpec> command_table() {
  // The span takes its length from the array type, so adding or removing a row needs no count to
  // be updated. It owns nothing, but kTable has static storage, so the span and pointers to its
  // rows stay valid for the whole run. Dispatch relies on this: command_find returns the address
  // of a row, and an async task keeps that address after command_dispatch has returned.
  return kTable;
}

}  // namespace zv::commands
