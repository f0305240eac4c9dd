// The mastering settings as JSON: the reader (object or array form at every level), the writers and
// the validity test documents use.
#pragma once

#include <string>

#include "app/src/project/record_json.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv {

// The default chain: off as a whole, every band and effect off except the limiter.
inline dsp::Mastering mastering_default() {
  return dsp::Mastering{};
}

// True when sanitizing the record changes nothing: every number finite and within its closed range.
bool mastering_validate(const dsp::Mastering& m);

// Every key required; unknown keys skipped; a repeated key keeps its last value; numbers of any JSON
// kind narrowed to single precision (beyond its range they become infinite, hence invalid).
JsonResult<dsp::Mastering> mastering_from_json(const JsonValue& v);

JsonValue mastering_json(const dsp::Mastering& m, JsonForm form);
inline JsonValue mastering_to_value(const dsp::Mastering& m) {
  return mastering_json(m, JsonForm::Generic);
}
// The compact text of command answers.
std::string mastering_serialize_compact(const dsp::Mastering& m);

}  // namespace zv
