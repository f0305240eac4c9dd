// A pitch drag in a large session: 33 stretched tracks play beside the 33 being built, which takes more
// than one core, so this binary runs with the processors it needs rather than beside a full test load.
#include "zorvane-audio/src/engine/tests/speed_change_probe.h"

namespace zv::audio {
namespace {

TEST(EngineSpeedChangeDrag, InALargeSessionTheDraggedPitchNeverFallsSilentAndEndsOnTheLastValue) {
  testing::drag_pitch_and_listen(33);
}

}  // namespace
}  // namespace zv::audio
