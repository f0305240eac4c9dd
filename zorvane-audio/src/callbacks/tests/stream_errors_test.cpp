/*
 * Passes four error kinds to newly built output and input callbacks and checks which atomic
 * changed. They are called straight from the test thread, without a stream.
 */
#include "zorvane-audio/src/callbacks/stream_errors.h"

#include <gtest/gtest.h>

namespace zv::audio {
namespace {

using host::StreamErrorKind;

TEST(StreamErrors, OnlyAGoneDeviceOrAnInvalidStreamIsALoss) {
  struct Case {
    StreamErrorKind kind;
    uint64_t lost;       // the output's device_lost afterwards
    uint64_t underruns;  // and its count of xruns
    bool input_lost;
  } cases[] = {
      {StreamErrorKind::DeviceGone, 7, 0, true},
      {StreamErrorKind::StreamInvalid, 7, 0, true},
      {StreamErrorKind::Xrun, 0, 1, false},
      {StreamErrorKind::Other, 0, 0, false},
  };
  // Fresh atomics for each case keep one kind's effect from hiding in the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto lost = std::make_shared<std::atomic<uint64_t>>(0);
    std::atomic<uint64_t> underruns{0};
    // `lost` is both the owner and the target here. Generation 7 differs from the initial 0, so a
    // stored loss can be told from none.
    const auto output = make_output_error_callback(lost, lost.get(), &underruns, 7);
    output(c.kind, "texte");
    EXPECT_EQ(lost->load(), c.lost);
    EXPECT_EQ(underruns.load(), c.underruns);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto input = make_input_lost_callback(flag);
    input(c.kind, "texte");
    EXPECT_EQ(flag->load(), c.input_lost);
    // A harmless error afterwards must neither clear a set flag nor set a clear one.
    input(StreamErrorKind::Other, "");
    EXPECT_EQ(flag->load(), c.input_lost) << "a loss stays";
  }
  // An input opened without a flag ignores every error.
  make_input_lost_callback(nullptr)(StreamErrorKind::DeviceGone, "");
}

}  // namespace
}  // namespace zv::audio
