/*
 * Cuts incoming audio into fixed-size chunks and passes them to one thread that writes them in
 * order. One mutex guards the queue, the spares and the flags, and one condition variable wakes
 * both sides. The chunk being filled needs no lock, as only the mixing thread touches it. Call
 * add() repeatedly, then finish() once.
 */
#include "zorvane-audio/src/playlist/chunk_writer.h"

#include <exception>

namespace zv::audio {
namespace {

// 32,768 stereo frames a chunk (256 KiB), at most four waiting.
constexpr std::size_t kChunkSamples = 2 * 32768;
constexpr std::size_t kQueuedChunks = 4;

}  // namespace

ChunkWriter::ChunkWriter(RenderWriter& w, uint64_t skip)
    : writer_(w), skip_(skip), thread_([this] { run(); }) {
  filling_.reserve(kChunkSamples);
}

ChunkWriter::~ChunkWriter() {
  stop();
}

void ChunkWriter::stop() noexcept {
  {
    std::lock_guard lock(mutex_);
    closing_ = abandon_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ChunkWriter::add(std::span<const float> block) {
  while (!block.empty()) {
    const std::size_t n = std::min(block.size(), kChunkSamples - filling_.size());
    filling_.insert(filling_.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    block = block.subspan(n);
    if (filling_.size() == kChunkSamples) hand_over();
  }
  std::lock_guard lock(mutex_);
  return !failed_;
}

void ChunkWriter::hand_over() {
  std::unique_lock lock(mutex_);
  // The failure test matters: a failed writer thread returns and would never make room again.
  changed_.wait(lock, [&] { return queued_.size() < kQueuedChunks || failed_; });
  queued_.push_back(std::move(filling_));
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  } else {
    filling_ = {};
    filling_.reserve(kChunkSamples);
  }
  // A spare still holds its old samples; clearing keeps its capacity.
  filling_.clear();
  lock.unlock();
  changed_.notify_all();
}

AudioResult<void> ChunkWriter::finish() {
  if (!filling_.empty()) hand_over();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Read without the lock: the join has ended the only other user.
  if (failed_) return zv::Err<AudioError>{*failed_};
  return zv::Ok{};
}

void ChunkWriter::run() noexcept {
  try {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queued_.empty() || closing_; });
      // Closing alone drains the queue first; abandoning leaves at once.
      if (abandon_ || failed_ || queued_.empty()) return;
      std::vector<float> chunk = std::move(queued_.front());
      queued_.pop_front();
      lock.unlock();
      // Written unlocked, so the mixing can queue more meanwhile.
      auto put = render_write_block(writer_, chunk, skip_);
      lock.lock();
      if (!put.ok()) failed_ = put.error();
      spare_.push_back(std::move(chunk));
      changed_.notify_all();
    }
  } catch (const std::exception& e) {
    // Unwinding has already released the lock taken in the try block.
    std::lock_guard lock(mutex_);
    failed_ = AudioError{"export.writeFailed", e.what()};
    changed_.notify_all();
  } catch (...) {
    std::lock_guard lock(mutex_);
    failed_ = AudioError{"export.writeFailed"};
    changed_.notify_all();
  }
}

}  // namespace zv::audio
