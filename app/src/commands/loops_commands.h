// The loop tool's commands.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
struct LoopsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct LoopsContext {
  JobManager& jobs;
  const LibraryService& library;  // the file, or its stem, to analyse or cut
  const LoopsState& loops;
};

void cmd_loops_analyze(LoopsContext& ctx, Call& call);
void cmd_loops_export(LoopsContext& ctx, Call& call);
void cmd_loops_reveal(LoopsContext& ctx, Call& call);
void cmd_loops_report(LoopsContext& ctx, Call& call);
void cmd_loops_peaks(LoopsContext& ctx, Call& call);

}  // namespace zv::commands
