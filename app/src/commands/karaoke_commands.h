// The karaoke commands: the preparation's start and the reads of a prepared song (its analysis, its
// instrumental and its vocals). Each names the song by its library file id.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
}  // namespace zv
namespace zv::karaoke {
struct KaraokeState;
}

namespace zv::commands {

struct Call;

struct KaraokeContext {
  JobManager& jobs;                      // where karaoke jobs are queued, and the AI busy rule's list
  const LibraryService& library;         // the file id to its path, name, duration and content hash
  const karaoke::KaraokeState& karaoke;  // the folders, the runtime and the separations
};

void cmd_karaoke_start(KaraokeContext& ctx, Call& call);
void cmd_karaoke_analysis(KaraokeContext& ctx, Call& call);
void cmd_karaoke_instrumental(KaraokeContext& ctx, Call& call);
void cmd_karaoke_vocals(KaraokeContext& ctx, Call& call);

}  // namespace zv::commands
