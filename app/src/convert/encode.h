// What a project render stores to encode its mix: the ffmpeg located when the job was made and the
// conversion options. The render runs the ffmpeg located when it runs (a retry may come after an
// installation or a removal); the stored path is the record of what was there.
#pragma once

#include <filesystem>

#include "app/src/convert/convert_options.h"
#include "zorvane-base/src/error/app_error.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct Encode {
  std::filesystem::path ffmpeg;
  ConvertOptions options;
};

// {"ffmpeg", "options"}; "json.error" {detail} for a path that is not UTF-8 text.
AppResult<JsonValue> encode_to_value(const Encode& e);
// An object (both members required, none twice, others skipped) or an array of exactly two.
JsonResult<Encode> encode_from_value(const JsonValue& v);

}  // namespace zv
