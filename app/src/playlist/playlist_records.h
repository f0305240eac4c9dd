// The playlist records: the plan a user composes, the render job's request, a song's cached loudness and
// the description of a finished render. Readers from JSON text (strict: a repeated key or trailing
// content is refused) and from JSON values (command arguments, stored job parameters: a repeated key
// keeps its last value); compact writers in field order, and the job-parameter values with sorted keys.
// Plain values and pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-audio/src/playlist/crossfade.h"
#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv {

using audio::FadeCurve;

// "linear", "equalPower", "smooth".
std::string_view fade_curve_name(FadeCurve c);

struct PlanSegment {
  std::int64_t file_id = 0;
  double start = 0.0;
  double end = 0.0;
  double speed = 1.0;
  float gain_db = 0.0f;
  double at = 0.0;
  double fade_in = 0.0;
  double fade_out = 0.0;
  FadeCurve curve_in = FadeCurve::Linear;
  FadeCurve curve_out = FadeCurve::Linear;
  friend bool operator==(const PlanSegment&, const PlanSegment&) = default;
};

struct PlaylistPlan {
  std::string id;
  std::uint32_t rate = 0;
  std::vector<PlanSegment> segments;
  friend bool operator==(const PlaylistPlan&, const PlaylistPlan&) = default;
};

struct PlaylistRenderRequest {
  PlaylistPlan plan;
  std::vector<std::string> paths;  // one per segment, in segment order
  friend bool operator==(const PlaylistRenderRequest&, const PlaylistRenderRequest&) = default;
};

struct SongLoudness {
  std::optional<double> integrated;  // LUFS; none when no block passes the gates
  double true_peak_db = -150.0;
  friend bool operator==(const SongLoudness&, const SongLoudness&) = default;
};

struct PlaylistRender {
  PlaylistPlan plan;
  std::string dir;
  double duration = 0.0;  // seconds
  double peak_db = -150.0;
  std::int64_t rendered_at = 0;  // Unix milliseconds, also the folder's name
  friend bool operator==(const PlaylistRender&, const PlaylistRender&) = default;
};

// Record values in field order (gainDb kept at 32 bits), for answers and files.
JsonValue plan_to_json(const PlaylistPlan& p);
JsonValue song_loudness_to_json(const SongLoudness& l);
JsonValue playlist_render_to_json(const PlaylistRender& r);
std::string song_loudness_serialize(const SongLoudness& l);
std::string playlist_render_serialize(const PlaylistRender& r);

// Job parameters: keys sorted by their bytes, gainDb widened exactly to 64 bits.
JsonValue render_request_to_value(const PlaylistRenderRequest& r);
JsonValue measure_params_to_value(const std::vector<std::int64_t>& file_ids);

// Readers of text.
JsonResult<SongLoudness> song_loudness_from_json(std::string_view text);
JsonResult<PlaylistRender> playlist_render_from_json(std::string_view text);
JsonResult<PlaylistPlan> playlist_plan_from_json(std::string_view text);

// Readers of values.
JsonResult<FadeCurve> fade_curve_from_value(const JsonValue& v);
JsonResult<PlanSegment> plan_segment_from_value(const JsonValue& v);
JsonResult<std::vector<PlanSegment>> plan_segments_from_value(const JsonValue& v);
JsonResult<PlaylistPlan> playlist_plan_from_value(const JsonValue& v);
JsonResult<PlaylistRenderRequest> playlist_render_request_from_value(const JsonValue& v);
// The `fileIds` of stored measure parameters.
JsonResult<std::vector<std::int64_t>> measure_params_from_value(const JsonValue& v);

// The `paths` of a render request: each looked-up song's path, in segment order.
struct PlaylistSong;
std::vector<std::string> playlist_items_collect(const std::vector<PlaylistSong>& songs);

// A library song resolved for a playlist: its path checked to name an existing file.
struct PlaylistSong {
  std::string sha256;
  std::int64_t file_id = 0;
  std::string path;
};

}  // namespace zv
