/*
 * Checks a document against the rules for names, gains, transport, loop, tempo, mastering and
 * tracks, and compares two documents apart from their time of change. Validation returns at the
 * first broken rule, so later fields may break rules too. One name rule and one gain rule serve
 * both the document and its tracks.
 */
#include "app/src/project/document.h"

#include <cmath>
#include <string_view>

#include "app/src/project/mastering_json.h"
#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-base/src/text/utf8.h"

namespace zv {
namespace {

bool gain_valid(float db) {
  return std::isfinite(db) && db >= -60.0f && db <= 12.0f;
}

}  // namespace

AppError document_invalid(std::string_view detail) {
  return app_error_new("project.invalid", detail);
}

bool document_same(const Document& a, const Document& b) {
  // With equal times no copy is needed; otherwise one side is copied and given the other's time.
  if (a.modifiedAt == b.modifiedAt) return a == b;
  Document c = b;
  c.modifiedAt = a.modifiedAt;
  return a == c;
}

bool project_name_valid(const std::string& name) {
  // utf8_trim strips the Unicode White_Space characters at both ends.
  const std::string t(utf8_trim(name));
  // Trimming is only a probe: a length that shrinks means white space at an end. The limit counts
  // scalar values, not bytes, so 120 two-byte letters pass.
  return !t.empty() && t.size() == name.size() && utf8_scalar_count(t) <= kMaxNameChars;
}

AppResult<void> project_validate_document(const Document& doc) {
  if (!project_name_valid(doc.name)) return Err{document_invalid("name")};
  if (doc.tracks.size() > kMaxTracks) {
    return Err{
        apperror_add_param_str(app_error_new("project.tooManyTracks"), "max", std::to_string(kMaxTracks))};
  }
  if (!gain_valid(doc.masterDb)) return Err{document_invalid("transport")};
  if (!std::isfinite(doc.playhead) || doc.playhead < 0.0) return Err{document_invalid("transport")};
  if (doc.looped) {
    const auto [start, end] = *doc.looped;
    // Negating the comparison also refuses a NaN at either end. Equal ends fail too: (2, 2) is no
    // loop.
    if (!(end > start) || !std::isfinite(start) || start < 0.0 || !std::isfinite(end)) {
      return Err{document_invalid("loop")};
    }
  }
  // Valid exactly when normalising changes nothing: finite, speed within [0.5, 2], shift within ±12.
  const auto [speed, semitones] = audio::normalize_speed_pitch(doc.speed, doc.semitones);
  // A NaN equals nothing, so this form refuses it as well.
  if (!(speed == doc.speed && semitones == doc.semitones)) return Err{document_invalid("tempo")};
  if (!mastering_validate(doc.mastering)) return Err{document_invalid("mastering")};
  for (std::size_t i = 0; i < doc.tracks.size(); ++i) {
    const Track& t = doc.tracks[i];
    if (t.id.empty()) return Err{document_invalid("track id")};
    // Each track is compared with those before it; the limit checked above keeps this to 2016
    // comparisons for 64 tracks.
    for (std::size_t j = 0; j < i; ++j) {
      if (doc.tracks[j].id == t.id) return Err{document_invalid("track id")};
    }
    if (!project_name_valid(t.name)) return Err{document_invalid("track")};
    if (!gain_valid(t.gainDb)) return Err{document_invalid("track")};
    if (!std::isfinite(t.pan) || std::fabs(t.pan) > 1.0f) return Err{document_invalid("track")};
  }
  return Ok{};
}

}  // namespace zv
