// The records of the karaoke jobs: the preparation and render requests (job parameters), the
// transcribed words and the prepared analysis ("analysis.json", the karaoke_analysis answer).
// The readers check JSON types only; the jobs check the values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/json/json_error.h"
#include "zorvane-base/src/json/json_value.h"

namespace zv::karaoke {

// The parameters of a "karaoke.analyze" job.
struct AnalyzeRequest {
  std::string path;
  std::string sha256;
  std::string name;
  std::int64_t duration_ms = 0;
  std::string separation;
  std::string whisper;
  std::optional<std::string> language;

  friend bool operator==(const AnalyzeRequest&, const AnalyzeRequest&) = default;
};

// The parameters of a "karaoke.render" job (not the playlist feature's render request).
struct RenderRequest {
  std::string sha256;  // empty when missing
  std::string ass;
  std::string out;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string c0;
  std::string c1;
  double tempo = 1.0;   // when missing
  double vocals = 0.0;  // when missing

  friend bool operator==(const RenderRequest&, const RenderRequest&) = default;
};

struct Word {
  std::string w;
  double s = 0.0;  // seconds from the start of the song
  double e = 0.0;

  friend bool operator==(const Word&, const Word&) = default;
};

struct Analysis {
  std::string source_sha256;
  std::string model;
  std::optional<std::string> language;
  std::vector<Word> words;
  double duration_s = 0.0;
  std::string device;
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch

  friend bool operator==(const Analysis&, const Analysis&) = default;
};

JsonResult<AnalyzeRequest> analyze_request_from_value(const JsonValue& v);
JsonResult<RenderRequest> render_request_from_value(const JsonValue& v);
// The transcription result's `words`.
JsonResult<std::vector<Word>> words_from_value(const JsonValue& v);
// "analysis.json": nothing but white space may follow the record.
JsonResult<Analysis> analysis_from_json(std::string_view bytes);

// Job parameters: every key, sorted by their bytes, `language` null when absent.
JsonValue analyze_request_to_value(const AnalyzeRequest& r);
JsonValue render_request_to_value(const RenderRequest& r);
// Every key in declared order, `language` null when absent.
JsonValue analysis_to_value(const Analysis& a);
// "analysis.json": two-space indentation, one key per line.
std::string analysis_serialize_pretty(const Analysis& a);
// The karaoke_analysis answer: no layout.
std::string analysis_serialize(const Analysis& a);

}  // namespace zv::karaoke
