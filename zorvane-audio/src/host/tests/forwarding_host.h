// A host for tests that forwards every call to another: a test host that wraps a stream's callbacks
// overrides only the stream it wraps.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane-audio/src/host/audio_host.h"

namespace zv::audio::testing {

// Delegates the whole host interface to another host. A derived test host overrides, say,
// build_output_stream, wraps the data callback in its own, and passes the wrapper on through
// inner(); enumeration and look-up still answer from the inner host, so device ids stay the same.
class ForwardingHost : public host::AudioHost {
 public:
  // The inner host must not be null: every method dereferences it without a check.
  explicit ForwardingHost(std::shared_ptr<host::AudioHost> inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  host::HostResult<std::vector<host::DeviceDesc>> devices() override { return inner_->devices(); }
  std::optional<host::DeviceDesc> default_device(host::Direction d) override {
    return inner_->default_device(d);
  }
  std::optional<host::DeviceDesc> find_device(std::string_view id) override {
    return inner_->find_device(id);
  }
  host::HostResult<std::unique_ptr<host::Stream>> build_output_stream(std::string_view id,
                                                                      const host::StreamRequest& r,
                                                                      host::OutputCallback d,
                                                                      host::ErrorCallback e) override {
    // The callbacks arrive by value and are moved on, so their captured state is not copied a
    // second time.
    return inner_->build_output_stream(id, r, std::move(d), std::move(e));
  }
  host::HostResult<std::unique_ptr<host::Stream>> build_input_stream(std::string_view id,
                                                                     const host::StreamRequest& r,
                                                                     host::InputCallback d,
                                                                     host::ErrorCallback e) override {
    return inner_->build_input_stream(id, r, std::move(d), std::move(e));
  }

 protected:
  host::AudioHost& inner() { return *inner_; }

 private:
  // Shared ownership keeps the inner host alive as long as this wrapper, while a test may hold it
  // too and drive it directly.
  std::shared_ptr<host::AudioHost> inner_;
};

}  // namespace zv::audio::testing
