// The application handle: what every command, hook and thread of the back end holds to reach the shell.
// It can be copied and moved between threads. It carries the managed state (empty until the setup hook
// stored it), event emission (any thread, never blocks on the receiver), and the window "main".
#pragma once

#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv::shell {

// Where events go: the window's page, or the headless transport's output.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // any thread; payload_json is JSON text
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

// The window operations the back end uses. A shell without a window (headless) has none.
class Window {
 public:
  virtual ~Window() = default;
  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
};

class ManagedState {
 public:
  // Stores a value of type T once; a second store of the same type is refused (false).
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    return values_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }
  // Nothing (nullptr) before the value is stored. The value is never replaced once stored.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

class AppHandle {
 public:
  AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<ManagedState> state, std::string identifier)
      : events_(std::move(events)), state_(std::move(state)), identifier_(std::move(identifier)) {}

  // any thread, never blocks on the page
  void emit(const std::string& event, const std::string& payload_json) const {
    if (events_) events_->emit(event, payload_json);
  }

  template <typename T>
  std::shared_ptr<T> state() const {
    return state_->get<T>();
  }
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return state_->manage<T>(std::move(value));
  }

  // The window labelled "main", or nullptr when the shell has none.
  std::shared_ptr<Window> window(const std::string& label) const {
    std::lock_guard lock(window_mu_);
    return label == "main" ? main_window_ : nullptr;
  }
  void set_main_window(std::shared_ptr<Window> w) {
    std::lock_guard lock(window_mu_);
    main_window_ = std::move(w);
  }

  // The asset-protocol scope: folders whose files the page may load directly (cover images). A folder
  // allowed without recursion opens its own files only, not those of its sub-folders.
  bool allow_asset_directory(const std::filesystem::path& dir, bool recursive) const {
    if (!dir.is_absolute()) return false;
    std::lock_guard lock(window_mu_);
    asset_dirs_.push_back({dir.lexically_normal(), recursive});
    return true;
  }
  bool asset_allowed(const std::filesystem::path& file) const {
    const auto f = file.lexically_normal();
    std::lock_guard lock(window_mu_);
    for (const auto& [dir, recursive] : asset_dirs_) {
      auto rel = f.lexically_relative(dir);
      if (rel.empty() || rel == "." || *rel.begin() == "..") continue;
      if (recursive || std::distance(rel.begin(), rel.end()) == 1) return true;
    }
    return false;
  }
  // The folders of the scope, each with whether it opens its sub-folders.
  std::vector<std::pair<std::filesystem::path, bool>> asset_directories() const {
    std::lock_guard lock(window_mu_);
    return asset_dirs_;
  }

  // The application identifier that names the per-user folders ("com.zorvane.studio").
  const std::string& identifier() const { return identifier_; }

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<ManagedState> state_;
  std::string identifier_;
  mutable std::mutex window_mu_;
  std::shared_ptr<Window> main_window_;
  mutable std::vector<std::pair<std::filesystem::path, bool>> asset_dirs_;
};

}  // namespace zv::shell
