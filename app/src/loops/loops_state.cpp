#include "app/src/loops/loops_state.h"

#include <sys/stat.h>

#include "app/src/core/reveal.h"
#include "app/src/library/lookups.h"
#include "zorvane-base/src/file/regular_file.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

std::optional<struct stat> stat_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// A stem keeps its name when the file is separated again, so its key cannot tell old audio from new:
// an analysis older than the stem's audio file is one of the old audio. The file's own audio ("mix")
// is keyed by its content and never goes stale this way.
bool stem_changed_since_analysis(const LoopsState& state, const SourcePath& source) {
  if (source.stem == "mix") return false;
  const auto audio = stat_of(source.path);
  if (!audio) return false;  // nothing to compare with: the reads fail on their own if the files are gone
  auto analysed = stat_of(loops_report_path(state, source.sha256, source.stem));
  if (!analysed) analysed = stat_of(loops_peaks_path(state, source.sha256, source.stem));
  return analysed && later(audio->st_mtim, analysed->st_mtim);
}

}  // namespace

LoopsState loops_store_new(fs::path dir, ChangeNotifier notifier) {
  return LoopsState{std::move(dir), std::make_shared<LoopsExportList>(), std::move(notifier)};
}

fs::path loops_peaks_path(const LoopsState& state, const std::string& key, const std::string& stem) {
  return state.dir / (key + "." + stem + ".pk");
}

fs::path loops_report_path(const LoopsState& state, const std::string& key, const std::string& stem) {
  return state.dir / (key + "." + stem + ".json");
}

AppResult<std::vector<std::uint8_t>> loops_read_peaks(const LoopsState& state, const SourcePath& source) {
  auto bytes = library_read_report_text(loops_peaks_path(state, source.sha256, source.stem));
  if (!bytes || stem_changed_since_analysis(state, source))
    return zv::Err{app_error_new("loops.notAnalyzed")};
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::optional<LoopReport> loops_read_report(const LoopsState& state, const SourcePath& source) {
  auto text = library_read_report_text(loops_report_path(state, source.sha256, source.stem));
  if (!text) return std::nullopt;
  auto report = loop_report_from_json(*text);
  if (!report.ok() || report.value().format != kLoopReportFormat) return std::nullopt;
  if (!regular_file_exists(loops_peaks_path(state, source.sha256, source.stem))) return std::nullopt;
  if (stem_changed_since_analysis(state, source)) return std::nullopt;
  return std::move(report).value();
}

AppResult<void> loops_reveal_output(const LoopsState& state) {
  std::lock_guard lock(state.last_export->mutex);
  for (const auto& p : state.last_export->paths) {
    if (regular_file_exists(p)) return reveal_in_file_manager(p);
  }
  return zv::Err{app_error_new("loops.outputMissing")};
}

}  // namespace zv
