// The engine's command channel: unbounded, many senders, one receiver, order kept per sender; sending
// never waits. The receiver can wait with or without a limit, or take what is there without waiting.
// The channel reports "closed" to the receiver once every sender is gone. Also the one-answer reply
// slot of a load: the asker waits for the value or for the sending end to disappear.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zv::audio {

template <typename T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) { attach(); }
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    // False (and the value is dropped) when the receiver is gone.
    bool send(T value) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mutex);
        if (!s_->receiver_alive) return false;
        s_->items.push_back(std::move(value));
      }
      s_->cv.notify_one();
      return true;
    }

   private:
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  enum class Status { Value, Timeout, Closed };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    ~Receiver() {
      if (!s_) return;
      std::deque<T> dropped;
      {
        std::lock_guard lock(s_->mutex);
        s_->receiver_alive = false;
        dropped.swap(s_->items);
      }
    }

    // Waits at most `timeout` (forever when absent).
    Status recv(T& out, std::optional<std::chrono::nanoseconds> timeout) {
      std::unique_lock lock(s_->mutex);
      auto ready = [&] { return !s_->items.empty() || s_->senders == 0; };
      if (timeout) {
        if (!s_->cv.wait_for(lock, *timeout, ready)) return Status::Timeout;
      } else {
        s_->cv.wait(lock, ready);
      }
      if (s_->items.empty()) return Status::Closed;
      out = std::move(s_->items.front());
      s_->items.pop_front();
      return Status::Value;
    }
    // Never waits: Timeout stands for "nothing there".
    Status try_recv(T& out) { return recv(out, std::chrono::nanoseconds(0)); }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

// One answer, sent at most once. The waiting side learns when the sending end was dropped unanswered.
template <typename T>
class Reply {
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<T> value;
    bool sender_gone = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<State> s) : s_(std::move(s)) {}
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        close();
        s_ = std::move(o.s_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    ~Sender() { close(); }
    void send(T v) {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        s_->value = std::move(v);
        s_->sender_gone = true;
      }
      s_->cv.notify_all();
      s_.reset();
    }

   private:
    void close() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mutex);
        s_->sender_gone = true;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<State> s) : s_(std::move(s)) {}
    // The answer, or nothing when the sending end went away without one.
    std::optional<T> wait() {
      std::unique_lock lock(s_->mutex);
      s_->cv.wait(lock, [&] { return s_->sender_gone; });
      return std::move(s_->value);
    }

   private:
    std::shared_ptr<State> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<State>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace zv::audio
