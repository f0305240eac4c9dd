// The conversion page's commands: the view, the batch start, the reveal of an output, and the
// installation and removal of ffmpeg.
#pragma once

namespace zv {
class JobManager;
struct ConvertState;
struct SettingsState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct ConvertContext {
  JobManager& jobs;               // the conversion jobs that keep each other and the removal away
  const ConvertState& convert;    // the ffmpeg folder, its notifier and the batch's items
  const SettingsState& settings;  // the exports folder, which a batch may create
};

void cmd_convert_view(ConvertContext& ctx, Call& call);
void cmd_convert_start(ConvertContext& ctx, Call& call);
void cmd_convert_reveal(ConvertContext& ctx, Call& call);
void cmd_convert_ffmpeg_install(ConvertContext& ctx, Call& call);
void cmd_convert_ffmpeg_remove(ConvertContext& ctx, Call& call);

}  // namespace zv::commands
