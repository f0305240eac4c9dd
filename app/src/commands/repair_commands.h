// The repair tool's commands.
#pragma once

namespace zv {
class JobManager;
struct LibraryService;
struct RepairsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct RepairContext {
  JobManager& jobs;
  const LibraryService& library;  // the file to repair
  const RepairsState& repairs;
};

void cmd_repair_start(RepairContext& ctx, Call& call);
void cmd_repair_result(RepairContext& ctx, Call& call);

}  // namespace zv::commands
