// Library bodies: each decodes its arguments in order, calls the library service and answers; the
// job-starting ones build the task first (a refusal queues nothing) and answer the job id.
#include "app/src/commands/library_commands.h"

#include "app/src/commands/call.h"
#include "app/src/jobs/job_enqueue.h"
#include "app/src/library/analysis_jobs.h"
#include "app/src/library/import_job.h"
#include "app/src/library/library_edits.h"
#include "app/src/library/library_records.h"
#include "app/src/library/lookups.h"
#include "app/src/library/player_file.h"
#include "app/src/library/reread_job.h"

namespace zv::commands {

namespace {

// Serves as the converter for the job-starting commands, so an import, a reread and an analysis
// answer the same way: a queued job 12 is answered as the JSON number 12.
JsonValue library_job_id(std::int64_t id) {
  return JsonValue(id);
}

// Gives a lookup three endings: an error fails the call, a success holding nothing answers an
// empty JSON value, and a success holding a value is converted. The converter runs in the last
// case alone, so it takes a plain T and need not deal with absence.
template <typename T, typename ToJson>
void answer_optional(Call& call, AppResult<std::optional<T>>&& r, ToJson&& to_json) {
  // This test comes first because the value may be read only from a successful result.
  if (!r.ok()) return call.fail(r.error());
  // Nothing stored is a normal answer and not a failure, so the caller can tell "not analysed yet"
  // from "the lookup broke".
  if (!r.value()) return call.ok(JsonValue());
  call.ok(to_json(*r.value()));
}

}  // namespace

void cmd_library_list(LibraryContext& ctx, Call& call) {
  call.answer(library_list_files(ctx.library), library_files_to_json);
}

// The paths are turned into plain strings here, and the job's spec takes ownership of that list.
// The job therefore never refers to this call's arguments, which are gone by the time it runs.
void cmd_library_import(LibraryContext& ctx, Call& call) {
  ZV_ARG(paths, arg_paths(call.args(), "paths"));
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  // The native form is the path's own text with no conversion. It fits a std::string where the
  // platform's path character is char, as on POSIX systems.
  for (auto& p : paths) texts.push_back(p.native());
  call.answer(enqueue_built(ctx.jobs, library_import_job_spec(ctx.library, std::move(texts))),
              library_job_id);
}

// The player goes along with the library because the file being removed may be the one that is
// loaded.
void cmd_library_remove(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(library_remove_file_unloaded(ctx.player, ctx.library, id));
}

// One field takes one value across all the ids given. The value is optional, so a missing value
// reaches the service as an empty optional, distinct from an empty string.
void cmd_library_edit(LibraryContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  ZV_ARG(field, arg_string(call.args(), "field"));
  ZV_ARG(value, arg_opt_string(call.args(), "value"));
  call.answer(library_edit_files(ctx.library, ids, field, value));
}

// One command covers both directions: the flag picks between adding the tag and taking it off, for
// the whole list of ids.
void cmd_library_tag(LibraryContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  ZV_ARG(tag, arg_string(call.args(), "tag"));
  ZV_ARG(add, arg_bool(call.args(), "add"));
  call.answer(library_tag_files(ctx.library, ids, tag, add));
}

// The tempo is optional, and its absence is passed on as such instead of being replaced by 0. No
// range is applied here, so the service sees the number as it was sent.
void cmd_library_set_bpm(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(bpm, arg_opt_f64(call.args(), "bpm"));
  call.answer(library_set_bpm_value(ctx.library, id, bpm));
}

void cmd_library_set_cover(LibraryContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  ZV_ARG(image, arg_opt_path(call.args(), "image"));
  call.answer(library_set_cover_image(ctx.library, ids, image));
}

// The limit stays a signed 64-bit number and is not clamped here, so zero and negative values
// reach the service too.
void cmd_library_history(LibraryContext& ctx, Call& call) {
  ZV_ARG(limit, arg_i64(call.args(), "limit"));
  call.answer(library_play_history(ctx.library, limit), plays_to_json);
}

// This read cannot fail, so it answers directly without an error branch. With no accepted
// extensions the answer is an empty array and not null.
void cmd_library_extensions(LibraryContext& ctx, Call& call) {
  JsonValue out = JsonValue::array();
  for (auto& e : library_accepted_extensions(ctx.library)) out.push(JsonValue(e));
  call.ok(out);
}

void cmd_library_reread(LibraryContext& ctx, Call& call) {
  ZV_ARG(ids, arg_file_ids(call.args(), "ids"));
  call.answer(enqueue_built(ctx.jobs, library_reread_job_spec(ctx.library, ids)), library_job_id);
}

// Peaks are answered as raw bytes and not as JSON, which is why this body handles the error and
// the success itself instead of using call.answer.
void cmd_library_peaks(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  const LibraryService& lib = ctx.library;
  // The presence of the stem decides, not its content: an empty string still takes the stem
  // branch. The optional is dereferenced only where it is known to hold a value.
  auto bytes = stem ? library_stem_peaks(lib, id, *stem) : library_file_peaks(lib, id);
  if (!bytes.ok()) return call.fail(bytes.error());
  // Moving hands the buffer over without copying it. The result must not be read after this.
  call.ok_bytes(std::move(bytes).value());
}

void cmd_library_analyze(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(enqueue_built(ctx.jobs, library_analyze_job_spec(ctx.library, id)), library_job_id);
}

void cmd_library_analyze_music(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(enqueue_built(ctx.jobs, library_music_job_spec(ctx.library, id)), library_job_id);
}

void cmd_library_find_chords(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(enqueue_built(ctx.jobs, library_chords_job_spec(ctx.library, id)), library_job_id);
}

// Takes the same id and optional stem as cmd_library_notes, which is how a caller asks for the
// chart once this job is done.
void cmd_library_find_notes(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  call.answer(enqueue_built(ctx.jobs, library_notes_job_spec(ctx.library, id, stem)), library_job_id);
}

// Only reads what is stored and queues nothing. A song without a report gets the empty answer, and
// cmd_library_analyze_music is the command that starts the work.
void cmd_library_music(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  answer_optional(call, library_music_report(ctx.library, id), music_report_to_json);
}

void cmd_library_chords(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  answer_optional(call, library_chord_chart(ctx.library, id), chord_chart_to_json);
}

void cmd_library_notes(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(stem, arg_opt_string(call.args(), "stem"));
  answer_optional(call, library_note_chart(ctx.library, id, stem), note_chart_to_json);
}

void cmd_player_load(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  ZV_ARG(autoplay, arg_bool(call.args(), "autoplay"));
  call.answer(player_load_file(ctx.player, ctx.library, id, autoplay));
}

void cmd_library_stems(LibraryContext& ctx, Call& call) {
  ZV_ARG(id, arg_i64(call.args(), "id"));
  call.answer(library_stem_names(ctx.library, id), [](const std::vector<std::string>& names) {
    JsonValue out = JsonValue::array();
    for (auto& n : names) out.push(JsonValue(n));
    return out;
  });
}

}  // namespace zv::commands
