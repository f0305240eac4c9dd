// What the karaoke bodies see of Core, shared by the preparation's and the video's bodies.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
}  // namespace zv
namespace zv::karaoke {
struct KaraokeState;
}

namespace zv::commands {

struct KaraokeContext {
  JobManager& jobs;                      // where karaoke jobs are queued, and the AI busy rule's list
  const LibraryService& library;         // the file id to its path, name, duration and content hash
  const karaoke::KaraokeState& karaoke;  // the folders, the runtime and the separations
};

}  // namespace zv::commands
