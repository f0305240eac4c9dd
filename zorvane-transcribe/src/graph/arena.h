// Storage for the values of a graph's runs, one block reused run after run. The first run takes every
// buffer on its own and records its size and how long the graph reads it; the next runs place each buffer
// at an offset of one block, planned so that buffers alive at the same time never share bytes. So a run
// allocates nothing, and nothing is zero-filled or faulted in again. One thread at a time.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zv::transcribe {

class Arena {
 public:
  static constexpr int kForever = INT32_MAX;  // the last step of buffers the caller reads after the run

  // For kernels: bytes for the running step, uninitialised, 64-byte aligned, valid until the graph
  // releases them (scratch: the end of the step; an output: its last reader, or the next run).
  void* take(size_t bytes);
  float* floats(int64_t count) { return static_cast<float*>(take(static_cast<size_t>(count) * 4)); }
  int32_t* ints(int64_t count) { return static_cast<int32_t*>(take(static_cast<size_t>(count) * 4)); }
  double* doubles(int64_t count) { return static_cast<double*>(take(static_cast<size_t>(count) * 8)); }

  // For the graph. begin_run() ends what the previous run handed out.
  void begin_run();
  void begin_step(int step) { step_ = step; }
  // While the run records, the graph says which buffer holds a step's output and how long it is read.
  bool recording() const { return recording_; }
  int buffer_at(const void* p) const;  // the buffer of the running step that starts at p, or -1
  void read_until(int buffer, int step);
  // Drops the plan: the next run records again.
  void reset();

  size_t block_bytes() const { return block_bytes_; }
  bool planned() const { return static_cast<bool>(block_); }

 private:
  struct Buffer {
    size_t bytes = 0;
    int first = 0, last = 0;  // steps, both included
    size_t offset = 0;
  };
  struct Free {
    void operator()(void* p) const;
  };
  using Owned = std::unique_ptr<void, Free>;
  static Owned allocate(size_t bytes);
  void plan();

  std::vector<Buffer> buffers_;  // in the order the steps take them
  std::vector<Owned> loose_;     // the recording run's buffers, or those taken after the plan failed to fit
  Owned block_;
  size_t block_bytes_ = 0;
  size_t next_ = 0;  // index of the next buffer to place in a planned run
  int step_ = 0;
  bool recording_ = true;
  bool diverged_ = false;  // a planned run asked for other sizes: the rest of it takes loose buffers
  int loose_from_ = 0;     // index in buffers_ of this step's first buffer, while recording
};

}  // namespace zv::transcribe
