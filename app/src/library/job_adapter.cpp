#include "app/src/library/job_adapter.h"

#include "app/src/jobs/job_handle.h"
#include "app/src/library/analysis_jobs.h"
#include "app/src/library/import_job.h"

namespace zv {

namespace {

class HandleJob final : public LibraryJob {
 public:
  explicit HandleJob(JobHandle& h) : h_(h) {}
  AppResult<void> checkpoint() override { return h_.checkpoint(); }
  bool cancelled() const override { return h_.cancelled(); }
  void progress(double fraction, std::optional<std::string_view> step) override {
    h_.report_progress(fraction, step ? std::optional<std::string>(std::string(*step)) : std::nullopt);
  }
  void log(LogLevel level, const AppError& message) override { (void)h_.log(level, message); }

 private:
  JobHandle& h_;
};

std::optional<JobTask> adapt(std::optional<LibraryJobTask> t) {
  if (!t) return std::nullopt;
  return library_job_task(std::move(*t));
}

}  // namespace

JobTask library_job_task(LibraryJobTask task) {
  JobTask out;
  out.kind = std::move(task.kind);
  out.params = std::move(task.params);
  out.pausable = task.pausable;
  out.body = [body = std::move(task.body)](JobHandle& handle) {
    HandleJob job(handle);
    return body(job);
  };
  return out;
}

AppResult<std::int64_t> library_job_enqueue(JobManager& jobs, LibraryJobTask task) {
  return jobs.enqueue(library_job_task(std::move(task)));
}

void library_register_retry(JobRebuildTable& table, const LibraryService& lib) {
  table.register_kind("library.import",
                      [lib](const JsonValue& p) { return adapt(library_import_job_from_params(lib, p)); });
  for (const char* kind : {"library.analyze", "library.chords", "library.music"}) {
    table.register_kind(kind, [lib, k = std::string(kind)](const JsonValue& p) {
      return adapt(library_analysis_job_from_params(lib, k, p));
    });
  }
  table.register_kind("library.notes",
                      [lib](const JsonValue& p) { return adapt(library_notes_job_from_params(lib, p)); });
}

}  // namespace zv
