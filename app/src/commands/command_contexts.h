// What the command bodies see of Core: one narrow context per area, built by main from Core's services
// and managed beside it. A body receives its own area's context only.
#pragma once

#include <memory>

#include "app/src/commands/ai_commands.h"
#include "app/src/commands/convert_commands.h"
#include "app/src/commands/job_commands.h"
#include "app/src/commands/karaoke_commands.h"
#include "app/src/commands/karaoke_video_commands.h"
#include "app/src/commands/library_commands.h"
#include "app/src/commands/listening_commands.h"
#include "app/src/commands/loops_commands.h"
#include "app/src/commands/master_commands.h"
#include "app/src/commands/mic_commands.h"
#include "app/src/commands/module_commands.h"
#include "app/src/commands/module_data_commands.h"
#include "app/src/commands/player_commands.h"
#include "app/src/commands/playlist_commands.h"
#include "app/src/commands/project_commands.h"
#include "app/src/commands/recorder_commands.h"
#include "app/src/commands/repair_commands.h"
#include "app/src/commands/settings_commands.h"
#include "app/src/commands/update_commands.h"

namespace zv::commands {

struct CommandContexts {
  std::shared_ptr<const void> owner;  // keeps the services the contexts refer to alive
  JobsContext jobs;
  SettingsContext settings;
  LibraryContext library;
  PlayerContext player;
  MicContext mic;
  RecorderContext recorder;
  ProjectContext project;
  RepairContext repair;
  AiContext ai;
  ConvertContext convert;
  ModulesContext modules;
  PlaylistContext playlist;
  LoopsContext loops;
  UpdateContext update;
  ListeningContext listening;
  ModuleDataContext module_data;
  MasterContext master;
  KaraokeContext karaoke;
};

}  // namespace zv::commands
