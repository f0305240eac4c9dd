// The mastering commands: the job-starting master_measure and master_loudness.
#pragma once

namespace zv {
class JobManager;
struct ProjectService;
struct MasterState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct MasterContext {
  JobManager& jobs;
  ProjectService& projects;  // the document to measure (the open one's unsaved edits included)
  const MasterState& master;
};

void cmd_master_measure(MasterContext& ctx, Call& call);
void cmd_master_loudness(MasterContext& ctx, Call& call);

}  // namespace zv::commands
