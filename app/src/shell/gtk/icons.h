// The window's icons: the logo mark as PNG files at 32, 128 and 256 pixels, compiled into the program
// (the same files the desktop entry installs).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zv::shell {

std::vector<std::span<const std::uint8_t>> window_icon_pngs();

}  // namespace zv::shell
