// A batch conversion request: the source files, the options and an optional destination folder. The
// same record is the "convert.batch" job's stored parameters, so a retry reads what the command read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/src/convert/convert_options.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

struct ConvertRequest {
  std::vector<std::string> files;  // as the caller wrote them
  ConvertOptions options;
  std::optional<std::string> dest;  // none: each output beside its source
  friend bool operator==(const ConvertRequest&, const ConvertRequest&) = default;
};

// An object (unknown members skipped, none twice, `dest` optional) or an array of all three.
JsonResult<ConvertRequest> convert_request_from_value(const JsonValue& v);
// Members sorted by name; an absent `dest` is null.
JsonValue convert_request_to_value(const ConvertRequest& r);

}  // namespace zv
