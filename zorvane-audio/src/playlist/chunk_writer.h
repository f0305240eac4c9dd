// The encoding and writing of a mix on a thread of its own, a few chunks behind the mixing: the copy of a
// long float file into the page cache and its write-back then overlap the decoding instead of adding to
// it. Chunks pass through a short queue (the mixing waits when the writer falls behind, so memory stays
// bounded). The writer thread owns the RenderWriter from construction to finish(); the mixing thread
// owns the ChunkWriter.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "zorvane-audio/src/error/audio_error.h"
#include "zorvane-audio/src/render/render_writer.h"

namespace zv::audio {

class ChunkWriter {
 public:
  // `skip`: the frames dropped before the first one written (the master chain's look-ahead).
  ChunkWriter(RenderWriter& w, uint64_t skip);
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  // Stops the thread without writing what is still queued.
  ~ChunkWriter();

  // Interleaved stereo, copied; false once a write has failed (finish() tells why).
  bool add(std::span<const float> block);
  // Writes what is left, ends the thread and answers the first failure, if any.
  AudioResult<void> finish();

 private:
  void run() noexcept;
  void hand_over();
  void stop() noexcept;

  RenderWriter& writer_;
  uint64_t skip_;
  std::vector<float> filling_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> queued_;  // in file order
  std::vector<std::vector<float>> spare_;  // written chunks, reused
  bool closing_ = false;                   // no chunk will follow
  bool abandon_ = false;                   // stop without writing the rest
  std::optional<AudioError> failed_;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace zv::audio
