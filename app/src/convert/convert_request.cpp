// The request record's JSON forms.
#include "app/src/convert/convert_request.h"

#include "zorvane-base/src/json/json_decode.h"

namespace zv {

// Decodes the shape only: an empty file list or a missing file gets through here and is refused by
// convert_batch_job_spec.
JsonResult<ConvertRequest> convert_request_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(JsonRecord r, JsonRecord::open(v, "struct ConvertRequest", {"files", "options", "dest"}));
  ConvertRequest req;
  ZV_TRY_ASSIGN(req.files, r.required("files", [](const JsonValue& e) {
    return json_array_of<std::string>(e, json_path_text);
  }));
  ZV_TRY_ASSIGN(req.options, r.required("options", convert_options_from_value));
  ZV_TRY_ASSIGN(req.dest, r.optional<std::string>("dest", json_path_text));
  return req;
}

// Stored as the job's params and decoded again by convert_request_from_value on a retry, so the
// member names must stay the same in both.
JsonValue convert_request_to_value(const ConvertRequest& r) {
  JsonValue files = JsonValue::array();
  for (const std::string& f : r.files) files.push(JsonValue(f));
  JsonValue v = JsonValue::object();
  v.set("dest", JsonValue::opt(r.dest));
  v.set("files", std::move(files));
  v.set("options", convert_options_to_value(r.options));
  return v;
}

}  // namespace zv
