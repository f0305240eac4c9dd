// Tag rules over FFmpeg's metadata dictionaries. FFmpeg already folds container-specific keys (ID3 frames,
// Vorbis comments, MP4 atoms) into its common names, which are matched here without regard to case.
#include "zorvane-audio/src/source/tags.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
}

#include <array>
#include <limits>

namespace zv::audio::detail {
namespace {

// The sizes are compared first because av_strncasecmp looks at no more than name.size()
// characters: without that, "titlesort" would match "title".
bool key_is(const char* key, std::string_view name) {
  return std::string_view(key).size() == name.size() && av_strncasecmp(key, name.data(), name.size()) == 0;
}

template <std::size_t N>
bool key_in(const char* key, const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (key_is(key, n)) return true;
  return false;
}

// Original, recording and release dates. The plain numeric recording year is not a date kind.
constexpr std::array<std::string_view, 8> kDateKeys = {
    "date", "originaldate", "original_date", "releasedate", "release_date", "tdor", "tdrl", "tdrc"};
// The numeric year kinds read besides dates: the original year.
constexpr std::array<std::string_view, 3> kNumericYearKeys = {"originalyear", "original_year", "tory"};

std::optional<std::uint32_t> numeric_year(std::string_view text) {
  std::uint64_t v = 0;
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so v is at most 4294967295 before the next multiplication and
    // cannot overflow 64 bits however long the text is.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Called for the container and then for each audio stream on the same desc. Texts and track are
// overwritten, so the last dictionary holding a key decides; the year is kept from the first entry
// that gives one.
void apply_set(const AVDictionary* dict, SourceDescription& desc) {
  const AVDictionaryEntry* e = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // back moves on to the next.
  while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    const char* k = e->key;
    const std::string_view v = e->value ? e->value : "";
    if (key_is(k, "title")) {
      desc.title = std::string(v);
    } else if (key_is(k, "artist")) {
      desc.artist = std::string(v);
    } else if (key_is(k, "album")) {
      desc.album = std::string(v);
    } else if (key_is(k, "genre")) {
      desc.genre = std::string(v);
    } else if (key_is(k, "track")) {
      desc.track = track_from_text(v);
    } else if (!desc.year && key_in(k, kDateKeys)) {
      desc.year = year_from_date(v);
    } else if (!desc.year && key_in(k, kNumericYearKeys)) {
      desc.year = numeric_year(v);
    }
  }
}

std::string media_type_of(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
      return "image/jpeg";
    case AV_CODEC_ID_PNG:
      return "image/png";
    case AV_CODEC_ID_GIF:
      return "image/gif";
    case AV_CODEC_ID_WEBP:
      return "image/webp";
    case AV_CODEC_ID_BMP:
      return "image/bmp";
    case AV_CODEC_ID_TIFF:
      return "image/tiff";
    default:
      // A picture of another codec is still kept as the cover, with an empty media type.
      return {};
  }
}

}  // namespace

std::optional<std::uint32_t> year_from_date(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  std::uint32_t y = 0;
  // Only the first four bytes are read: "2019-05-01" gives 2019, while "20x9" fails at its third
  // byte.
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    y = y * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (y == 0) return std::nullopt;
  return y;
}

std::optional<std::uint32_t> track_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t v = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (digits == 0 || v == 0) return std::nullopt;
  // The number must end the text or be followed by a slash or a space: "7/12" gives 7, "7a" gives
  // nothing.
  if (i < text.size() && text[i] != '/' && text[i] != ' ') return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

void read_tags(const AVFormatContext* fmt, SourceDescription& desc) {
  apply_set(fmt->metadata, desc);
  // Picture streams carry the picture's own description as their title: only audio streams hold track tags.
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) apply_set(s->metadata, desc);
  }
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* s = fmt->streams[i];
    if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) && s->attached_pic.size > 0) {
      // A first picture over the limit ends the search and leaves the cover as it was; later
      // pictures are not tried.
      if (static_cast<std::size_t>(s->attached_pic.size) > kCoverMaxBytes) break;
      Cover c;
      c.media_type = media_type_of(s->codecpar->codec_id);
      // Copied, since the picture's data belongs to the format context and goes when that is
      // closed.
      c.bytes.assign(s->attached_pic.data, s->attached_pic.data + s->attached_pic.size);
      desc.cover = std::move(c);
      break;
    }
  }
}

}  // namespace zv::audio::detail
