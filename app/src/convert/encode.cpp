// The render's encoding record.
#include "app/src/convert/encode.h"

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {

AppResult<JsonValue> encode_to_value(const Encode& e) {
  // A Linux path may hold arbitrary bytes, but JSON text is Unicode. Refusing here means a stored
  // path is the exact one, not an altered copy.
  if (!utf8_valid(e.ffmpeg.native()))
    return Err{app_error_new("json.error", "path contains invalid UTF-8 characters")};
  JsonValue v = JsonValue::object();
  v.set("ffmpeg", e.ffmpeg.native());
  v.set("options", convert_options_to_value(e.options));
  return v;
}

// Each ZV_TRY_ASSIGN returns the first error, so a half-filled Encode never reaches the caller.
JsonResult<Encode> encode_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(JsonRecord r, JsonRecord::open(v, "struct Encode", {"ffmpeg", "options"}));
  Encode e;
  ZV_TRY_ASSIGN(std::string ffmpeg, r.required("ffmpeg", json_string));
  e.ffmpeg = std::move(ffmpeg);
  ZV_TRY_ASSIGN(e.options, r.required("options", convert_options_from_value));
  return e;
}

}  // namespace zv
