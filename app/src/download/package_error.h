// Errors of the module package format as the front end sees them.
#pragma once

#include "tools/zmod/src/error.h"
#include "zorvane-base/src/error/app_error.h"

namespace zv {

// "modules.<code>" with the parameter "detail", even when it is empty ("modules.unsigned" {detail: ""}).
AppError modules_error_from_package(zmod::Error e);

}  // namespace zv
