// The karaoke area's part of Core: the AI runtime it prepares with, the separation state whose stems it
// mixes, the conversion state that locates ffmpeg for the render, the notifier of "karaoke:changed" and
// the last video rendered in this run. Copies share the notifier, the last-video cell and the mix locks.
//
// A content's folder is <data>/ai-karaoke/<first 16 characters of its SHA-256>; it holds
// instrumental.wav, vocals.wav and analysis.json once prepared (instrumental.wav marks it so).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/src/ai/ai_state.h"
#include "app/src/ai/runtime_state.h"
#include "app/src/convert/convert_state.h"
#include "app/src/core/events.h"

namespace zv::karaoke {

// The path of the last video rendered successfully in this run. Any thread; the lock is held only for
// the copy in or out.
class LastVideoCell {
 public:
  void set(std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  std::optional<std::filesystem::path> get() const {
    std::lock_guard lock(mutex_);
    return path_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// One lock per karaoke folder, held around every mix into that folder and its rename: two rebuilds of
// one vocals.wav would otherwise both mix it. Any thread; `for_folder` holds the map's own lock only to
// find or add the entry. Entries are never dropped (one per folder touched in a run).
class FolderLocks {
 public:
  std::shared_ptr<std::mutex> for_folder(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto& slot = locks_[key];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
};

struct KaraokeState {
  AiRuntimeState ai;
  AiState separations;
  ConvertState converter;  // only to locate ffmpeg
  ChangeNotifier notify;
  std::shared_ptr<LastVideoCell> lastVideo = std::make_shared<LastVideoCell>();
  std::shared_ptr<FolderLocks> mix_locks = std::make_shared<FolderLocks>();
};

KaraokeState karaoke_state_new(AiRuntimeState ai, AiState separations, ConvertState converter,
                               ChangeNotifier notify);

// The first 16 characters of the SHA-256 text (a shorter text whole).
std::string karaoke_folder_key(const std::string& sha256);
// <data>/ai-karaoke/<key>; nothing is created.
std::filesystem::path karaoke_dir(const KaraokeState& state, const std::string& sha256);
// What killed preparations and renders left in the content folders: the "work-<t>" folders of a
// transcription, the "render-<t>" folders of a video, the ".part" files of a mix and the temporaries of
// analysis.json. For start-up, before any karaoke job runs.
void karaoke_sweep_unfinished(const KaraokeState& state);

// <data>/ai-models/<id>, beside the separation models; nothing is created.
std::filesystem::path karaoke_model_dir(const KaraokeState& state, const std::string& id);

}  // namespace zv::karaoke
