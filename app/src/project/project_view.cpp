/*
 * Turns a project's state into what its readers need: JSON for the front end and a track list and
 * mix for the player. One path rule, project_resolve_source, serves the presence checks and the
 * playback list alike. Playback relies on the `missing` ids already in the view and doesn't look
 * at the disk again, so it is only as current as that view.
 */
#include "app/src/project/project_view.h"

#include "app/src/project/archive_sources.h"
#include "app/src/project/document_json.h"
#include "zorvane-base/src/file/pseudo_fs.h"
#include "zorvane-base/src/file/regular_file.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace fs = std::filesystem;

JsonValue project_view_json(const ProjectView& v) {
  JsonValue missing = JsonValue::array();
  for (const auto& id : v.missing) missing.push(JsonValue(id));
  JsonValue o = JsonValue::object();
  o.set("path", v.path).set("document", document_json(v.document, JsonForm::FieldOrder));
  o.set("dirty", v.dirty).set("canUndo", v.can_undo).set("canRedo", v.can_redo);
  o.set("savedAt", JsonValue::opt(v.saved_at)).set("autosavedAt", JsonValue::opt(v.autosaved_at));
  // Absent values are still written, as null, so the object has the same keys in each state.
  o.set("autosaveError", v.autosave_error ? apperror_to_json_value(*v.autosave_error) : JsonValue());
  o.set("recoverable", JsonValue::opt(v.recoverable)).set("missing", std::move(missing));
  JsonValue takes = JsonValue::array();
  for (const auto& t : v.unlisted_takes) takes.push(JsonValue(t));
  o.set("unlistedTakes", std::move(takes));
  return o;
}

std::string project_view_to_json(const ProjectView& v) {
  return json_write(project_view_json(v));
}

std::optional<fs::path> project_resolve_source(const fs::path& folder, const std::string& source_path) {
  const fs::path p(source_path);
  if (p.is_absolute()) return p;
  // Whole components are compared: "media/../x.wav" is refused, "media/a..b.wav" is accepted. The
  // test is on the text alone; the file needn't exist.
  for (const auto& part : p) {
    if (part == "..") return std::nullopt;
  }
  return folder / p;
}

bool project_source_present(const fs::path& folder, const std::string& source_path) {
  const auto p = project_resolve_source(folder, source_path);
  return p && regular_file_exists(*p);
}

std::vector<std::string> project_missing_tracks(const fs::path& folder, const Document& doc) {
  std::vector<std::string> out;
  const std::vector<UnverifiedSource> unverified = project_unverified_sources(folder);
  for (const auto& t : doc.tracks) {
    const auto resolved = project_resolve_source(folder, t.source.path);
    const auto stamp = resolved ? regular_file_stamp(*resolved) : std::nullopt;
    // A kernel view is never a track's sound, whatever it claims to be.
    bool missing = !stamp || path_on_pseudo_file_system(*resolved);
    for (const auto& u : unverified) {
      // All three must agree. Once the file is written again its stamp differs, and the earlier
      // finding no longer makes the track missing.
      missing = missing ||
                (u.path == t.source.path && u.sha256 == t.source.sha256 && same_file_write(u.stamp, *stamp));
    }
    if (missing) out.push_back(t.id);
  }
  return out;
}

ProjectPlayback project_playback(const ProjectView& v) {
  ProjectPlayback p;
  p.path = v.path;
  const fs::path folder(v.path);
  const Document& d = v.document;
  for (const auto& t : d.tracks) {
    // Added before the checks below, so the mix covers every track while `tracks` may be shorter.
    // The two are matched by id, not by index.
    p.mix.push_back(ProjectTrackMix{t.id, t.gainDb, t.pan, t.mute, t.solo});
    bool missing = false;
    for (const auto& id : v.missing) missing = missing || id == t.id;
    if (missing) continue;
    const auto resolved = project_resolve_source(folder, t.source.path);
    if (!resolved) continue;
    // Milliseconds become seconds: 2500 gives 2.5.
    p.tracks.push_back(ProjectPlayTrack{t.id, resolved->native(),
                                        static_cast<double>(t.source.durationMs) / 1000.0, t.source.sha256});
  }
  p.speed = d.speed;
  p.semitones = d.semitones;
  p.master_db = d.masterDb;
  p.mastering = d.mastering;
  return p;
}

}  // namespace zv
