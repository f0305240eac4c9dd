// Core's construction in its fixed order, and the command contexts over it.
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "app/src/ai/install_job.h"
#include "app/src/commands/command_contexts.h"
#include "app/src/convert/batch_job.h"
#include "app/src/convert/ffmpeg_run.h"
#include "app/src/core/app_version.h"
#include "app/src/download/download_base.h"
#include "app/src/jobs/cache_trim.h"
#include "app/src/karaoke/prepare_job.h"
#include "app/src/karaoke/render_job.h"
#include "app/src/library/engine_decoder.h"
#include "app/src/library/job_adapter.h"
#include "app/src/loops/analyze_job.h"
#include "app/src/loops/export_job.h"
#include "app/src/main/core.h"
#include "app/src/master/loudness_job.h"
#include "app/src/modules/install_job.h"
#include "app/src/modules/keyring_build.h"
#include "app/src/playlist/playlist_jobs.h"
#include "app/src/playlist/playlist_storage.h"
#include "app/src/project/archive_import.h"
#include "app/src/project/project_autosave.h"
#include "app/src/project/project_catalogue.h"
#include "app/src/project/project_jobs.h"
#include "app/src/repair/repair_job.h"
#include "app/src/repair/repair_runs.h"
#include "app/src/separation/results.h"
#include "app/src/separation/separate_job.h"
#include "app/src/shell/app_handle.h"
#include "app/src/shell/folders.h"
#include "app/src/store/store.h"
#include "zorvane-base/src/file/file_write.h"
#include "zorvane-base/src/json/json_write.h"
#include "zorvane-base/src/log/logger.h"

namespace zv {
namespace fs = std::filesystem;

constexpr Logger kStopLog("");

namespace {

AppError unknown_path() {
  return apperror_add_param_str(app_error_new("io.error"), "detail", "unknown path");
}

}  // namespace

AppResult<CoreFolders> core_folders(const std::string& identifier) {
  CoreFolders f;
  const char* home = std::getenv("ZORVANE_HOME");
  if (home && *home) {
    f.data_root = fs::absolute(fs::path(home)).lexically_normal();
    f.local_dir = f.data_root;
    f.cache_dir = f.data_root / "cache";
  } else {
    auto data = shell::app_data_dir(identifier);
    if (!data) return Err{unknown_path()};
    auto cache = shell::app_cache_dir(identifier);
    if (!cache) return Err{unknown_path()};
    auto local = shell::app_local_data_dir(identifier);
    if (!local) return Err{unknown_path()};
    f.data_root = *data;
    f.cache_dir = *cache / "cache";
    f.local_dir = *local;
  }
  auto docs = shell::documents_dir();
  if (!docs) return Err{unknown_path()};
  f.documents = *docs;
  return f;
}

AppResult<std::shared_ptr<Core>> core_new(const std::shared_ptr<shell::AppHandle>& app) {
  // The folders first: every service below keeps its files in one of them.
  ZV_TRY_ASSIGN(CoreFolders folders, core_folders(app->identifier()));

  auto core = std::make_shared<Core>();
  core->data_dir = folders.data_root;
  core->cache_dir = folders.cache_dir;

  // The data root is this program's before anything in it is opened.
  ZV_TRY_ASSIGN(core->data_root_lock, data_root_lock(folders.data_root));

  // The store creates the data root with the database; everything after it may read or write rows.
  ZV_TRY_ASSIGN(core->store, open_database(folders.data_root / "zorvane.db"));
  core->checkpointer = std::make_unique<IdleCheckpointer>(core->store, std::chrono::minutes(1));

  // The cache folder, made and marked as the program's own so that trimming it never touches a folder
  // that was there before (ZORVANE_HOME may name one with a "cache" of its own). Before any job: the
  // window marks it earlier still, before its view exists.
  cache_dir_prepare(folders.cache_dir);

  // The settings over the defaults of this start (a stored row that does not read keeps its default).
  core->default_settings = default_folders(folders.documents);
  ZV_TRY_ASSIGN(Settings loaded, load_settings(*core->store, core->default_settings));
  core->settings = std::make_shared<SettingsState>();
  core->settings->value = std::move(loaded);

  auto emit = [app](const std::string& event, const std::string& payload) { app->emit(event, payload); };
  // The ffmpeg folder, made by the first installation; a system ffmpeg serves while none is installed.
  core->convert = ffmpeg_state_new(folders.data_root / "ffmpeg", ChangeNotifier("convert:changed", emit));
  // The AI runtime folder, made by the first installation.
  core->ai = ai_runtime_state_new(folders.data_root, ChangeNotifier("ai:changed", emit));
  core->ai_models = ai_state_new(core->ai);
  // The karaoke folders, made by the first preparation.
  core->karaoke = karaoke::karaoke_state_new(core->ai, core->ai_models, core->convert,
                                             ChangeNotifier("karaoke:changed", emit));
  // What killed separations and karaoke jobs left in their folders goes now: none of this run has started.
  separation_sweep_unfinished(core->ai_models);
  karaoke::karaoke_sweep_unfinished(core->karaoke);

  // The library decodes through the engine's decoder and keeps its proxies in the local folder; while
  // ffmpeg is found, the files only it decodes are imported through FLAC proxies. Its proxy lookup becomes
  // the decoder's fallback for files the decoder refuses.
  core->library =
      library_new(core->store, folders.data_root, folders.cache_dir, ChangeNotifier("library:changed", emit));
  core->library = library_with_decoder(std::move(core->library), library_engine_decoder());
  // A file's stems are those of the best separation of its content.
  core->library =
      library_with_stems(std::move(core->library), [models = core->ai_models](const std::string& sha256) {
        return separation_stems_for_content(models, sha256);
      });
  core->library = library_with_ffmpeg(
      std::move(core->library), folders.local_dir / "proxies", ffmpeg_locator(core->convert),
      [](JobHandle& job, const fs::path& ffmpeg, const fs::path& source, const fs::path& dest,
         const std::function<void(double)>& progress) {
        return ffmpeg_transcode_to(
            ffmpeg, source, dest, ffmpeg_proxy_options(), true, [&job] { return job.cancelled(); }, progress);
      });
  library_register_proxy_fallback(core->library);

  // The covers folder, with what a killed cover write left behind removed.
  const fs::path covers = folders.data_root / "covers";
  std::error_code ec;
  fs::create_directories(covers, ec);
  if (ec) return Err{apperror_from_io(ec)};
  library_covers_sweep(covers);
  // What a killed write left in the peaks cache and among the proxies: no writer of them has started yet.
  remove_leftover_temporaries(core->library.peaks, ".part");
  remove_leftover_temporaries(core->library.proxies, ".zorvane-part");

  // The page may load cover images from that folder (and not from below it).
  if (!app->allow_asset_directory(covers, false))
    return Err{
        apperror_add_param_str(app_error_new("io.error"), "detail", "asset scope refused the covers folder")};

  // The project service, with no project open yet. Imports that a killed run left half unpacked go
  // first: no job of this run has started yet.
  core->projects = projects_service_new(core->store, ChangeNotifier("projects:changed", emit));
  project_import_sweep(fs::path(core->settings->value.projects_dir));

  // The module key ring, before the player. A refused built-in key stops the program here: no module
  // or catalog could ever be trusted.
  auto keys = modules_keyring_build();
  if (!keys.ok()) {
    kStopLog.error("%s", modules_keyring_stop_message(keys.error()).c_str());
    std::_Exit(1);
  }
  core->module_keys = std::move(keys).value();

  // The module manager over the modules folder, with the catalog of the download server.
  ZV_TRY_ASSIGN(core->modules,
                modules::modules_init(core->store, folders.data_root / "modules", core->module_keys,
                                      app_version(), modules::modules_catalog_url(download_base()),
                                      ChangeNotifier("modules:changed", emit)));

  // The player and the audio engine, with the output choice and volume of the settings.
  ZV_TRY_ASSIGN(core->player, player_start(core->settings->get(), emit));

  // Mastering: no report until a measurement of this run finishes.
  core->master = master_state_new(ChangeNotifier("master:changed", emit));

  // The repairs folder, created by the first repair job. The run folders a killed repair left at work
  // go now: no repair of this run has started yet, so none of them is being written.
  core->repairs = repairs_state_new(folders.data_root, ChangeNotifier("repair:changed", emit));
  repair_sweep_unfinished_runs(core->repairs);

  // The loops folder, created by the first analysis.
  core->loops = loops_store_new(folders.data_root / "loops", ChangeNotifier("loops:changed", emit));

  // The playlists folder, created by the first playlist job.
  core->playlists = playlists_state_new(folders.data_root, ChangeNotifier("playlist:changed", emit));
  // The work folders and temporaries of killed playlist jobs: none of this run has started yet.
  playlist_sweep_unfinished(core->playlists);

  // No update is held at start: a package is a file of the update folder from its download to its
  // install, and what a killed run left there goes now.
  core->pending_update = std::make_shared<update::PendingUpdateSlot>(folders.data_root / "update");

  // The job manager last: its recovery of the previous run's jobs, and any retry, may use every service
  // built before it.
  core->job_kinds = std::make_shared<JobRebuildTable>();
  register_cache_trim_retry(*core->job_kinds, core->cache_dir);
  library_register_retry(*core->job_kinds, core->library);
  repair_register_retry(*core->job_kinds, core->repairs);
  modules::modules_register_retry(*core->job_kinds, core->modules);
  playlist_register_retry(*core->job_kinds, core->playlists, core->library);
  loops_register_analyze_retry(*core->job_kinds, core->loops, core->library);
  loops_register_export_retry(*core->job_kinds, core->loops);
  project_register_retry(*core->job_kinds, core->projects, ffmpeg_locator(core->convert));
  convert_register_retry(*core->job_kinds, core->convert);
  master_register_retry(*core->job_kinds, core->master, core->projects);
  ai_runtime_register_retry(*core->job_kinds, core->ai);
  ai_register_retry(*core->job_kinds, core->ai_models);
  karaoke::karaoke_register_analyze_retry(*core->job_kinds, core->karaoke);
  karaoke::karaoke_render_register_retry(*core->job_kinds, core->karaoke);
  auto emit_update = [app](const JobView& v) { app->emit("jobs:update", json_write(job_view_to_json(v))); };
  ZV_TRY_ASSIGN(core->jobs, JobManager::start(core->store, jobs_worker_limit(available_processors()),
                                              std::move(emit_update), job_task_factory(core->job_kinds)));

  return core;
}

void core_close_for_exit(Core& core) {
  project_autosave_on_exit(core.projects);
  core.checkpointer.reset();
  store_close(*core.store);
}

std::shared_ptr<commands::CommandContexts> core_command_contexts(const std::shared_ptr<Core>& core) {
  Core& c = *core;
  // A saved settings_update moves the engine to the saved volume and output choice, whether or not they
  // changed, and a smaller cache limit trims what the cache holds beyond it (the job id is not part of the
  // answer).
  auto after_update = [&c](const Settings& old, const Settings& next) {
    player_follow_settings(c.player, next);
    if (next.cache_max_mb < old.cache_max_mb) cache_trim_if_needed(*c.jobs, c.cache_dir, next.cache_max_mb);
  };
  return std::make_shared<commands::CommandContexts>(commands::CommandContexts{
      .owner = core,
      .jobs = {.jobs = *c.jobs, .cache_dir = c.cache_dir, .data_dir = c.data_dir},
      .settings = {.store = *c.store,
                   .settings = *c.settings,
                   .defaults = c.default_settings,
                   .after_update = std::move(after_update)},
      .library = {.library = c.library, .jobs = *c.jobs, .player = c.player},
      .player = {.player = c.player},
      .mic = {.settings = *c.settings, .mic = c.mic},
      .recorder = {.recorder = c.recorder,
                   .player = c.player,
                   .projects = c.projects,
                   .library = c.library,
                   .settings = *c.settings},
      .project = {.projects = c.projects,
                  .player = c.player,
                  .library = c.library,
                  .settings = *c.settings,
                  .jobs = *c.jobs},
      .repair = {.jobs = *c.jobs, .library = c.library, .repairs = c.repairs},
      .ai = {.jobs = *c.jobs, .ai = c.ai, .models = c.ai_models, .library = c.library},
      .convert = {.jobs = *c.jobs, .convert = c.convert, .settings = *c.settings},
      .modules = {.jobs = *c.jobs, .modules = c.modules},
      .playlist = {.jobs = *c.jobs,
                   .library = c.library,
                   .playlists = c.playlists,
                   .linked_sources =
                       [&c](const std::filesystem::path& folder) {
                         return project_sources_within(c.projects, settings_projects_dir(*c.settings),
                                                       folder);
                       }},
      .loops = {.jobs = *c.jobs, .library = c.library, .loops = c.loops},
      .update = {.jobs = *c.jobs,
                 .pending = c.pending_update,
                 .before_exit = [&c] { core_close_for_exit(c); }},
      .listening = {.projects = c.projects,
                    .player = c.player,
                    .library = c.library,
                    .settings = *c.settings,
                    .repairs = c.repairs,
                    .playlists = c.playlists,
                    .separations = c.ai_models},
      .module_data = {.store = *c.store},
      .master = {.jobs = *c.jobs, .projects = c.projects, .master = c.master},
      .karaoke = {.jobs = *c.jobs, .library = c.library, .karaoke = c.karaoke},
  });
}

}  // namespace zv
