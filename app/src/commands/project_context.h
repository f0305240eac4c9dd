// What the project bodies see of Core: the services of the open project, its player and its jobs. Shared
// by the project, project version and project job bodies.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
struct Player;
struct ProjectService;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct ProjectContext {
  ProjectService& projects;  // the one open project
  Player& player;
  const LibraryService& library;  // track sources and their peaks
  const SettingsState& settings;  // the projects folder
  JobManager& jobs;               // where export, import and the renders queue their task
};

}  // namespace zv::commands
