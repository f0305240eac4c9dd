// Library bodies: each decodes its arguments in order, calls the library with Core's service and
// answers; the job-starting ones build the task first (a refusal queues nothing) and answer the job id.
#include "app/src/commands/bodies_library.h"
#include "app/src/commands/call.h"
#include "app/src/main/core.h"
#include "app/src/library/analysis_jobs.h"
#include "app/src/library/import_job.h"
#include "app/src/library/job_adapter.h"
#include "app/src/library/library_edits.h"
#include "app/src/library/library_records.h"
#include "app/src/library/lookups.h"
#include "app/src/library/player_file.h"
#include "app/src/store/library_content.h"

namespace zv::commands {

namespace {

void enqueue(Call& call, AppResult<LibraryJobTask>&& task) {
  if (!task.ok()) return call.fail(task.error());
  auto id = call.c().jobs->enqueue(library_job_task(std::move(task).value()));
  if (!id.ok()) return call.fail(id.error());
  call.ok(JsonValue(id.value()));
}

template <typename T, typename ToJson>
void answer_optional(Call& call, AppResult<std::optional<T>>&& r, ToJson&& to_json) {
  if (!r.ok()) return call.fail(r.error());
  if (!r.value()) return call.ok(JsonValue());
  call.ok(to_json(*r.value()));
}

}  // namespace

void cmd_library_list(Call& call) {
  call.answer(library_list_files(call.c().library), library_files_to_json);
}

void cmd_library_import(Call& call) {
  ZV_ARG(paths, arg_paths(call.args(), "paths"));
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (auto& p : paths) texts.push_back(p.native());
  enqueue(call, library_import_job_spec(call.c().library, std::move(texts)));
}

void cmd_library_remove(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  // The player lets go of the file first; that stays done even when the removal then fails.
  player_unload_file(call.c().player, id);
  call.answer(library_remove_file_and_cache(call.c().library, id));
}

void cmd_library_edit(Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  ZV_ARG(field, arg_string(call.args(), "field"));
  ZV_ARG(value, arg_opt_string(call.args(), "value"));
  call.answer(library_edit_files(call.c().library, ids, field, value));
}

void cmd_library_tag(Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  ZV_ARG(tag, arg_string(call.args(), "tag"));
  ZV_ARG(add, arg_bool(call.args(), "add"));
  call.answer(library_tag_files(call.c().library, ids, tag, add));
}

void cmd_library_set_bpm(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(bpm, arg_opt_f64(call.args(), "bpm"));
  call.answer(library_set_bpm_value(call.c().library, id, bpm));
}

void cmd_library_set_cover(Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  ZV_ARG(image, arg_opt_path(call.args(), "image"));
  call.answer(library_set_cover_image(call.c().library, ids, image));
}

void cmd_library_history(Call& call) {
  ZV_ARG(limit, arg_i64(call.args(), "limit"));
  call.answer(library_recent_plays(*call.c().library.db, limit), plays_to_json);
}

void cmd_library_extensions(Call& call) {
  JsonValue out = JsonValue::array();
  for (auto& e : library_accepted_extensions(call.c().library)) out.push(JsonValue(e));
  call.ok(out);
}

void cmd_library_reread(Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  const LibraryService& lib = call.c().library;
  std::vector<std::string> paths;
  for (auto id : ids) {
    auto p = library_existing_path(lib, id);
    if (!p.ok()) return call.fail(p.error());
    paths.push_back(std::move(p.value().path));
  }
  enqueue(call, library_import_job_spec(lib, std::move(paths)));
}

void cmd_library_peaks(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  const LibraryService& lib = call.c().library;
  auto bytes = stem ? library_stem_peaks(lib, id, *stem) : library_file_peaks(lib, id);
  if (!bytes.ok()) return call.fail(bytes.error());
  call.ok_bytes(std::move(bytes).value());
}

void cmd_library_analyze(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  enqueue(call, library_analyze_job_spec(call.c().library, id));
}

void cmd_library_analyze_music(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  enqueue(call, library_music_job_spec(call.c().library, id));
}

void cmd_library_find_chords(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  enqueue(call, library_chords_job_spec(call.c().library, id));
}

void cmd_library_find_notes(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  enqueue(call, library_notes_job_spec(call.c().library, id, stem));
}

void cmd_library_music(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  answer_optional(call, library_music_report(call.c().library, id), music_report_to_json);
}

void cmd_library_chords(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  answer_optional(call, library_chord_chart(call.c().library, id), chord_chart_to_json);
}

void cmd_library_notes(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  answer_optional(call, library_note_chart(call.c().library, id, stem), note_chart_to_json);
}

void cmd_player_load(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(autoplay, arg_bool(call.args(), "autoplay"));
  call.answer(player_load_file(call.c().player, call.c().library, id, autoplay));
}

void cmd_library_stems(Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(library_stem_names(call.c().library, id), [](const std::vector<std::string>& names) {
    JsonValue out = JsonValue::array();
    for (auto& n : names) out.push(JsonValue(n));
    return out;
  });
}

}  // namespace zv::commands
