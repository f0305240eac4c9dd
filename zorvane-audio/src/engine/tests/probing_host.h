// A host for tests that forwards to another and lets the test wrap every output stream's data and error
// callbacks (on the device thread), to look at what the engine does there.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "zorvane-audio/src/host/audio_host.h"
#include "zorvane-audio/src/host/tests/forwarding_host.h"

namespace zv::audio::testing {

struct OutputProbe {
  // Each must call the callback it is given; both run on the device thread.
  std::function<void(const host::OutputCallback&, void*, std::size_t, host::SampleFormat,
                     const host::StreamTiming&)>
      data;
  std::function<void(const host::ErrorCallback&, host::StreamErrorKind, std::string_view)> error;
};

class ProbingHost final : public ForwardingHost {
 public:
  ProbingHost(std::shared_ptr<host::AudioHost> inner, OutputProbe probe)
      : ForwardingHost(std::move(inner)), probe_(std::make_shared<OutputProbe>(std::move(probe))) {}
  host::HostResult<std::unique_ptr<host::Stream>> build_output_stream(std::string_view id,
                                                                      const host::StreamRequest& r,
                                                                      host::OutputCallback d,
                                                                      host::ErrorCallback e) override {
    host::OutputCallback data = [d = std::move(d), p = probe_](void* b, std::size_t n, host::SampleFormat f,
                                                               const host::StreamTiming& t) {
      if (p->data) {
        p->data(d, b, n, f, t);
      } else {
        d(b, n, f, t);
      }
    };
    host::ErrorCallback error = [e = std::move(e), p = probe_](host::StreamErrorKind k,
                                                               std::string_view text) {
      if (p->error) {
        p->error(e, k, text);
      } else {
        e(k, text);
      }
    };
    return inner().build_output_stream(id, r, std::move(data), std::move(error));
  }

 private:
  std::shared_ptr<OutputProbe> probe_;
};

}  // namespace zv::audio::testing
