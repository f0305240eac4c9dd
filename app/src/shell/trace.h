// Verbose tracing of the shell, off by default: ZORVANE_TRACE=shell (or a comma list holding it).
#pragma once

namespace zv::shell {

bool shell_trace();

}  // namespace zv::shell
