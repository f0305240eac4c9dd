// Private to the source folder: the tag rules of the description (title, artist, album, genre, year,
// track number, cover) applied to FFmpeg's metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
}

#include "zorvane-audio/src/source/audio_source.h"

namespace zv::audio::detail {

// Year of a date text: at least four bytes starting with four ASCII digits that form a non-zero number.
std::optional<std::uint32_t> year_from_date(std::string_view text);

// Track number of a text such as "7" or "7/12": 1..4294967295, otherwise nothing.
std::optional<std::uint32_t> track_from_text(std::string_view text);

// Fills the tag fields of `desc`: the container's tags first, then each audio stream's, in order.
void read_tags(const AVFormatContext* fmt, SourceDescription& desc);

}  // namespace zv::audio::detail
