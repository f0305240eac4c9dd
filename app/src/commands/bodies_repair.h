// The repair tool's command bodies.
#pragma once

namespace zv::commands {

struct Call;

void cmd_repair_start(Call& call);

}  // namespace zv::commands
