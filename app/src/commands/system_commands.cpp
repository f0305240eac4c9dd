/*
 * Answers the hardware and storage reports, reading the machine or the disks during the call and
 * serializing the result without keeping a copy.
 */
#include "app/src/commands/system_commands.h"

#include "app/src/ai/hardware_profile.h"
#include "app/src/commands/call.h"
#include "app/src/core/storage_info.h"

namespace zv::commands {

void cmd_hardware_profile(Call& call) {
  call.ok(hardware_profile_to_json(hardware_profile_read()));
}

void cmd_storage_info(JobsContext& ctx, Call& call) {
  call.ok(storage_info_to_json(storage_info_read(ctx.cache_dir, ctx.data_dir)));
}

}  // namespace zv::commands
