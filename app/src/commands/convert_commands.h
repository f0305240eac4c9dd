// The conversion page's commands: the view and the removal of the installed ffmpeg.
#pragma once

namespace zv {
class JobManager;
struct ConvertState;
}  // namespace zv

namespace zv::commands {

struct Call;

struct ConvertContext {
  JobManager& jobs;               // the conversion jobs that keep the removal away
  const ConvertState& convert;    // the ffmpeg folder, its notifier and the batch's items
};

void cmd_convert_view(ConvertContext& ctx, Call& call);
void cmd_convert_ffmpeg_remove(ConvertContext& ctx, Call& call);

}  // namespace zv::commands
