// The back end's shared state: built once by core_new in the setup hook, then held by the shell as managed
// state and passed to every background thread; the command bodies see it through the narrow contexts of
// core_command_contexts. It owns the services and wires them; it has no logic of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/src/ai/ai_state.h"
#include "app/src/ai/runtime_state.h"
#include "app/src/convert/convert_state.h"
#include "app/src/jobs/job_kinds.h"
#include "app/src/jobs/job_manager.h"
#include "app/src/karaoke/karaoke_state.h"
#include "app/src/library/library_service.h"
#include "app/src/loops/loops_state.h"
#include "app/src/main/data_root_lock.h"
#include "app/src/master/master_state.h"
#include "app/src/mic/mic_slot.h"
#include "app/src/modules/module_manager.h"
#include "app/src/player/player.h"
#include "app/src/playlist/playlists_state.h"
#include "app/src/project/project_service.h"
#include "app/src/recorder/recorder_slot.h"
#include "app/src/repair/repairs_state.h"
#include "app/src/settings/settings.h"
#include "app/src/store/idle_checkpoint.h"
#include "app/src/store/store_handle.h"
#include "app/src/update/pending_update.h"
#include "tools/zmod/src/keyring.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv::shell {
class AppHandle;
}
namespace zv::commands {
struct CommandContexts;
}

namespace zv {

struct Core {
  DataRootLock data_root_lock;  // held for the process's life: no second program shares the data root
  StoreHandle store;
  std::unique_ptr<IdleCheckpointer> checkpointer;  // zorvane.db made whole a minute after the last write
  JobManagerHandle jobs;
  std::shared_ptr<SettingsState> settings;
  Settings default_settings;  // the defaults of this start, for settings_reset_dirs
  std::filesystem::path cache_dir;
  std::filesystem::path data_dir;
  ConvertState convert;  // the ffmpeg folder and the latest batch
  AiRuntimeState ai;
  AiState ai_models;              // the same runtime, with the separation models' installing slot
  karaoke::KaraokeState karaoke;  // over copies of the two and of the conversion state
  LibraryService library;
  ProjectService projects;    // the one open project
  zmod::KeyRing module_keys;  // the keys modules and the catalog are checked against; read-only once built
  modules::ModuleManagerHandle modules;  // the catalog in force and the installed modules
  Player player;                         // the engine and what it holds
  MasterState master;                    // the latest loudness report of this run
  RepairsState repairs;
  LoopsState loops;
  PlaylistsState playlists;
  // The kinds a failed, cancelled or interrupted job can be rebuilt from; each area registers its own.
  std::shared_ptr<JobRebuildTable> job_kinds;
  MicSlot mic;
  RecorderSlot recorder;
  // The downloaded and verified update waiting to be installed; memory only.
  std::shared_ptr<update::PendingUpdateSlot> pending_update;
};

// The identifier that names the per-user folders.
inline constexpr const char* kAppIdentifier = "com.zorvane.studio";

// The folders of a start: ZORVANE_HOME moves the data root, and with it the local folder and the cache.
struct CoreFolders {
  std::filesystem::path data_root;
  std::filesystem::path cache_dir;  // "cache" inside the application cache folder
  std::filesystem::path local_dir;
  std::filesystem::path documents;
};
AppResult<CoreFolders> core_folders(const std::string& identifier);

// Builds Core in its fixed order; on failure nothing of it remains. The services keep copies of the
// application handle to emit their events.
AppResult<std::shared_ptr<Core>> core_new(const std::shared_ptr<shell::AppHandle>& app);

// What every end of the program does first: the open project's unsaved edits to its autosave and its
// lock let go, then the database made whole in zorvane.db and closed (later job writes refused).
void core_close_for_exit(Core& core);

// What the command bodies see of `core`: each area's context over its services. Keeps `core` alive.
std::shared_ptr<commands::CommandContexts> core_command_contexts(const std::shared_ptr<Core>& core);

}  // namespace zv
