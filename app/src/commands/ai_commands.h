// The AI runtime's and the separation models' commands: the status read, the installations, the check
// and the removals, which keep apart from each other and from AI jobs through the runtime guard and the
// AI busy rule.
#pragma once

namespace zv {
class JobManager;
struct AiRuntimeState;
struct AiState;
struct LibraryService;
}  // namespace zv

namespace zv::commands {

struct Call;

struct AiContext {
  JobManager& jobs;               // the AI jobs that keep the check and removal away
  const AiRuntimeState& ai;       // the runtime folder, its notifier and guard
  const AiState& models;          // the same runtime with the models' installing slot
  const LibraryService& library;  // the file a separation is about
};

void cmd_ai_runtime(AiContext& ctx, Call& call);
void cmd_ai_runtime_install(AiContext& ctx, Call& call);
void cmd_ai_runtime_check(AiContext& ctx, Call& call);
void cmd_ai_runtime_remove(AiContext& ctx, Call& call);
void cmd_ai_models(AiContext& ctx, Call& call);
void cmd_ai_model_install(AiContext& ctx, Call& call);
void cmd_ai_model_remove(AiContext& ctx, Call& call);
void cmd_ai_separate(AiContext& ctx, Call& call);
void cmd_ai_separation_plan(AiContext& ctx, Call& call);
void cmd_ai_separations(AiContext& ctx, Call& call);
void cmd_ai_export_stems(AiContext& ctx, Call& call);

}  // namespace zv::commands
