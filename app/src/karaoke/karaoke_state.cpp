#include "app/src/karaoke/karaoke_state.h"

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

std::string karaoke_folder_key(const std::string& sha256) {
  return sha256.substr(0, 16);
}

std::filesystem::path karaoke_dir(const KaraokeState& state, const std::string& sha256) {
  return ai_data_root(state.ai) / "ai-karaoke" / karaoke_folder_key(sha256);
}

std::filesystem::path karaoke_model_dir(const KaraokeState& state, const std::string& id) {
  return ai_model_dir(state.separations, id);
}

}  // namespace zv::karaoke
