// The hash-pinned requirement texts of the runtime's packages, one per variant, held in the executable
// (embedded at build time from requirements/) and written unchanged as the runtime's requirements.txt.
#pragma once

#include <string_view>

#include "app/src/ai/runtime_records.h"

namespace zv {

std::string_view ai_requirements_text(Variant v);

}  // namespace zv
