// Errors of the module package format as the front end sees them.
#pragma once

#include "zorvane-base/src/error/app_error.h"
#include "tools/zmod/src/error.h"

namespace zv {

// "modules.<code>" with the parameter "detail", even when it is empty ("modules.unsigned" {detail: ""}).
AppError modules_error_from_package(zmod::Error e);

}  // namespace zv
