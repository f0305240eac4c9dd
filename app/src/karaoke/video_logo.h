// The mark burnt into both lower corners of a karaoke video: a 903 x 256 RGBA PNG stored in the
// program (drawn by logo/draw_logo.py).
#pragma once

#include <cstdint>
#include <span>

namespace zv::karaoke {

std::span<const std::uint8_t> karaoke_logo_png();

}  // namespace zv::karaoke
