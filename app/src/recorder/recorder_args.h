// The recorder commands' own argument records: the armed tracks of a take or of monitoring, and the
// click mode of a take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

// One armed track: the name typed by the user, the input channels it records (one for mono, two for
// stereo, zero-based) and whether its input is heard while monitoring is on.
struct ArmedTrack {
  std::string name;
  std::vector<uint16_t> channels;
  bool monitor = false;
};

enum class RecordClick { Off, CountIn, Always };

// An object {"name", "channels", "monitor"} (all required, others ignored) or an array of the three.
JsonResult<ArmedTrack> armed_track_from_json(const JsonValue& v);
JsonResult<std::vector<ArmedTrack>> armed_tracks_from_json(const JsonValue& v);
// "off", "countIn", "always", or a one-member object naming one of them with a null value.
JsonResult<RecordClick> record_click_from_json(const JsonValue& v);

}  // namespace zv
