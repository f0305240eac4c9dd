/*
 * Adapts the engine's audio source to the interface the library decodes through. Opening a path
 * gives a source whose description is copied once into a SourceInfo; blocks are then pulled
 * straight from the engine, and its errors are turned into app errors on the way out. The proxy
 * lookup is installed separately, as a fallback of the engine.
 */
#include "app/src/library/engine_decoder.h"

#include "app/src/player/audio_app_error.h"
#include "zorvane-audio/src/source/audio_source.h"
#include "zorvane-dsp/src/lib/numeric.h"

namespace zv {
namespace fs = std::filesystem;

namespace {

class EngineSource final : public LibrarySource {
 public:
  // The description is read from `src_`, not from the parameter, which has already been moved
  // from.
  explicit EngineSource(audio::AudioSource src) : src_(std::move(src)) {
    const audio::SourceDescription& d = src_.description();
    info_.frames = d.frames;
    info_.sample_rate = d.sample_rate;
    info_.channels = d.channels;
    info_.title = d.title;
    info_.artist = d.artist;
    info_.album = d.album;
    info_.genre = d.genre;
    if (d.year) info_.year = sat_cast<std::int32_t>(static_cast<double>(*d.year));
    info_.track = d.track;
    if (d.cover) info_.picture = d.cover->bytes;
  }
  const SourceInfo& info() const override { return info_; }
  AppResult<bool> read_block(std::vector<float>& out) override {
    auto r = audio::source_read_block(src_, out);
    if (!r.ok()) return Err{apperror_from_audio(r.error())};
    return r.value();
  }
  // Asked of the engine at each call instead of being copied with the rest, since the import wants
  // its value after the last block.
  std::string ended_early() const override { return src_.description().ended_early; }

 private:
  audio::AudioSource src_;
  SourceInfo info_;
};

}  // namespace

SourceOpener library_engine_decoder() {
  return [](const fs::path& path, OpenFallback fallback,
            std::optional<std::uint64_t> length) -> AppResult<std::unique_ptr<LibrarySource>> {
    auto opened = audio::source_open(
        path, fallback == OpenFallback::Use ? audio::SourceFallback::Use : audio::SourceFallback::Skip,
        length);
    if (!opened.ok()) return Err{apperror_from_audio(opened.error())};
    return std::unique_ptr<LibrarySource>(std::make_unique<EngineSource>(std::move(opened).value()));
  };
}

// The callback outlives this call, so it captures the service by value.
void library_register_proxy_fallback(const LibraryService& lib) {
  audio::source_set_fallback([lib](const fs::path& p) { return library_proxy_for_path(lib, p.string()); });
}

}  // namespace zv
