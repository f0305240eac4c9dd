/*
 * Decodes the recorder commands' JSON arguments, stopping at the first error; channel counts and
 * limits are left to recorder_start_capture.
 */
#include "app/src/recorder/recorder_args.h"

namespace zv {
namespace {

// In the order of RecordClick, since the index found here is cast to it: "countIn" is at 1, which
// is CountIn.
constexpr std::string_view kClickNames[] = {"off", "countIn", "always"};

}  // namespace

JsonResult<ArmedTrack> armed_track_from_json(const JsonValue& v) {
  ZV_TRY_ASSIGN(JsonRecord r, JsonRecord::open(v, "struct ArmedTrack", {"name", "channels", "monitor"}));
  ArmedTrack t;
  ZV_TRY_ASSIGN(t.name, r.required("name", json_string));
  ZV_TRY_ASSIGN(t.channels, r.required("channels", [](const JsonValue& c) {
    return json_array_of<uint16_t>(c, json_u16);
  }));
  ZV_TRY_ASSIGN(t.monitor, r.required("monitor", json_bool));
  return t;
}

JsonResult<std::vector<ArmedTrack>> armed_tracks_from_json(const JsonValue& v) {
  return json_array_of<ArmedTrack>(v, armed_track_from_json);
}

JsonResult<RecordClick> record_click_from_json(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kClickNames));
  return static_cast<RecordClick>(i);
}

}  // namespace zv
