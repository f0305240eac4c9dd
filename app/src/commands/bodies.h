// The command bodies of this build, by area. Each reads its arguments, runs and answers (see call.h).
#pragma once

namespace zv::commands {

struct Call;

// Application and settings.
void cmd_app_version(Call& call);
void cmd_settings_get(Call& call);
void cmd_settings_update(Call& call);
void cmd_settings_reset_dirs(Call& call);

}  // namespace zv::commands
