// Semantic versions (2.0.0) and version requirements: parsing with the parser's own English reasons,
// precedence (with build metadata last), and whether a version satisfies a requirement.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane-base/src/result/result.h"

namespace zv::zmod {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, possibly none
  std::vector<std::string> build;  // build-metadata identifiers, possibly none

  // "1.2.3-rc.1+b.5"
  std::string text() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Precedence: numbers, then pre-release (none ranks above some), then build metadata (none below some).
std::strong_ordering version_compare(const SemanticVersion& a, const SemanticVersion& b);

enum class VersionOp { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

struct Comparator {
  VersionOp op = VersionOp::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;
  std::vector<std::string> pre;
};

// At most 32 comparators; none stands for the lone wildcard.
struct VersionRequirement {
  std::vector<Comparator> comparators;
};

// The failure is the parser's reason ("unexpected end of input while parsing minor version number").
zv::Result<SemanticVersion, std::string> version_parse(std::string_view text);
zv::Result<VersionRequirement, std::string> requirement_parse(std::string_view text);

// True when the version satisfies every comparator and, when it has pre-release identifiers, some
// comparator has pre-release identifiers and the same major, minor and patch.
bool version_matches(const VersionRequirement& req, const SemanticVersion& version);

}  // namespace zv::zmod
