// The origin keys of the listening projects that tools build: a prefix naming the tool, then what the
// project listens to. Each project's document stores its key, and the key is how the project is found
// again, so a prefix never changes once projects carry it.
#pragma once

#include <string>
#include <string_view>

namespace zv {

inline constexpr std::string_view kRepairOrigin = "sendra-mend:";   // then the file's SHA-256
inline constexpr std::string_view kLoopsOrigin = "tessor-slicer:";  // then the file's SHA-256
inline constexpr std::string_view kPlaylistOrigin = "rondel-mix:";  // then the playlist id

inline std::string listening_origin(std::string_view prefix, std::string_view id) {
  std::string key(prefix);
  key += id;
  return key;
}

}  // namespace zv
