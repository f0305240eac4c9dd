/*
 * Builds the karaoke state, derives the folders from the AI data root and clears what interrupted
 * jobs left in them. The path functions only compute.
 */
#include "app/src/karaoke/karaoke_state.h"

#include "app/src/core/dir_walk.h"
#include "app/src/separation/models.h"

namespace zv::karaoke {

KaraokeState karaoke_state_new(AiRuntimeState ai, AiState separations, ConvertState converter,
                               ChangeNotifier notify) {
  KaraokeState state;
  state.ai = std::move(ai);
  state.separations = std::move(separations);
  state.converter = std::move(converter);
  state.notify = std::move(notify);
  return state;
}

// A text of 64 characters gives its first 16, and one of 10 gives all 10; substr does not throw
// here because the start is 0.
std::string karaoke_folder_key(const std::string& sha256) {
  return sha256.substr(0, 16);
}

std::filesystem::path karaoke_dir(const KaraokeState& state, const std::string& sha256) {
  return ai_data_root(state.ai) / "ai-karaoke" / karaoke_folder_key(sha256);
}

void karaoke_sweep_unfinished(const KaraokeState& state) {
  const std::filesystem::path root = ai_data_root(state.ai) / "ai-karaoke";
  auto keys = dir_sorted_names(root);
  // A root that cannot be listed, as before the first preparation, leaves nothing to sweep.
  if (!keys) return;
  for (const auto& key : *keys) {
    const std::filesystem::path dir = root / key;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec)))
      continue;  // not through a link
    // The first test names folders, the second files. Both must match the names the jobs use, such
    // as the "work-" prefix in prepare_steps.
    dir_remove_leftovers(
        dir, [](std::string_view n) { return n.starts_with("work-") || n.starts_with("render-"); },
        [](std::string_view n) { return n.ends_with(".part") || n.ends_with(".tmp"); });
  }
}

std::filesystem::path karaoke_model_dir(const KaraokeState& state, const std::string& id) {
  return ai_model_dir(state.separations, id);
}

}  // namespace zv::karaoke
