// The project document: the whole saved state of one multitrack project (transport, tracks, mastering),
// plain values copied and compared whole, and the rules every stored or open document satisfies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zorvane-base/src/error/app_error.h"
#include "zorvane-dsp/src/master/mastering.h"

namespace zv {

// Field names are the JSON keys; declaration order is the JSON order and the array form's order.
struct TrackSource {
  std::string path;
  std::string sha256;  // lower-case hexadecimal of the content
  std::int64_t durationMs = 0;
  std::int64_t sampleRate = 0;
  std::int64_t channels = 0;
  bool operator==(const TrackSource&) const = default;
};

struct Track {
  std::string id;  // unique within the document, never empty
  std::string name;
  TrackSource source;
  float gainDb = 0.0f;
  float pan = 0.0f;  // -1 full left .. 1 full right
  bool mute = false;
  bool solo = false;
  bool operator==(const Track&) const = default;
};

inline constexpr std::uint32_t kDocumentSchemaVersion = 1;
inline constexpr std::size_t kMaxTracks = 64;
inline constexpr std::size_t kMaxNameChars = 120;

struct Document {
  std::uint32_t schemaVersion = kDocumentSchemaVersion;
  std::string id;
  std::string name;
  std::int64_t createdAt = 0;   // ms since the Unix epoch
  std::int64_t modifiedAt = 0;  // ms since the Unix epoch
  float masterDb = 0.0f;
  double playhead = 0.0;                            // seconds
  std::optional<std::pair<double, double>> looped;  // (start, end) in seconds
  std::vector<Track> tracks;
  double speed = 1.0;
  double semitones = 0.0;
  std::optional<std::string> origin;  // "<module id>:<key>"
  dsp::Mastering mastering;
  // Numbers compare by value: 0.0 equals -0.0 and a NaN equals nothing.
  bool operator==(const Document&) const = default;
};

// "project.invalid" {detail}: what a document that breaks a rule, or cannot be read as one, fails with.
AppError document_invalid(std::string_view detail);

// The first rule a document breaks, in a fixed order: "project.invalid" with `detail` "name",
// "transport", "loop", "tempo", "mastering", "track id" or "track", or "project.tooManyTracks" {max}.
// Ids, times, origin and track sources are not checked.
AppResult<void> project_validate_document(const Document& doc);

// Equal in every field but modifiedAt: what makes an edit a change worth an undo step, and an autosave
// worth offering back.
bool document_same(const Document& a, const Document& b);

// A display name as documents accept it: not empty, no white space at either end (it is refused, never
// trimmed silently), at most 120 Unicode scalar values.
bool project_name_valid(const std::string& name);

}  // namespace zv
