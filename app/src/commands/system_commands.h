// The machine and disk reports of the settings page: both read anew on every call and never fail.
#pragma once

#include "app/src/commands/jobs_context.h"

namespace zv::commands {

struct Call;

void cmd_hardware_profile(Call& call);
void cmd_storage_info(JobsContext& ctx, Call& call);

}  // namespace zv::commands
