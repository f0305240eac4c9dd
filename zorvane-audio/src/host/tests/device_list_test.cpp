/*
 * Checks the device list in two stages. The rate filter is first called directly on hand-written
 * ranges; then a VirtualConfig is turned into a VirtualHost and listed through the same functions
 * for outputs and inputs. The virtual devices make the expected lists independent of the machine's
 * sound hardware.
 */
#include "zorvane-audio/src/host/device_list.h"

#include <gtest/gtest.h>

#include "zorvane-audio/src/host/virtual_host.h"

namespace zv::audio::host {
namespace {

TEST(DeviceSampleRates, CandidatesWithinAnyRange) {
  using V = std::vector<uint32_t>;
  struct Case {
    std::vector<ConfigRange> ranges;
    V rates;
  };
  // Range bounds are inclusive: 44100 to 48000 yields both ends. A device fixed at 32000 yields
  // nothing, because that rate is not among the candidates.
  const Case cases[] = {
      {{{1, 2, SampleFormat::F32, 44100, 48000}}, {44100, 48000}},
      {{{1, 2, SampleFormat::F32, 8000, 384000}}, {44100, 48000, 88200, 96000, 176400, 192000}},
      {{{1, 2, SampleFormat::F32, 32000, 32000}}, {}},
      {{}, {}},
      // Several ranges: their union, in candidate order, each rate once.
      {{{2, 2, SampleFormat::I16, 96000, 96000},
        {1, 8, SampleFormat::F32, 44100, 44100},
        {2, 2, SampleFormat::I32, 44100, 96000}},
       {44100, 48000, 88200, 96000}},
  };
  for (const auto& c : cases) EXPECT_EQ(device_sample_rates(c.ranges), c.rates);
}

// Builds a device whose current rate is its lowest one, so the rate lies inside its own range;
// members not set here keep their defaults.
VirtualDeviceSpec spec(std::string id, Direction d, bool def, uint32_t min_rate, uint32_t max_rate) {
  VirtualDeviceSpec s;
  s.id = std::move(id);
  s.name = "Nom de " + s.id;
  s.direction = d;
  s.is_default = def;
  s.rate = s.min_rate = min_rate;
  s.max_rate = max_rate;
  return s;
}

TEST(DeviceList, ThroughTheVirtualHost) {
  VirtualConfig cfg;
  cfg.devices = {spec("virtual:A", Direction::Output, false, 44100, 48000),
                 spec("virtual:Mic", Direction::Input, true, 48000, 48000),
                 spec("virtual:B", Direction::Output, true, 8000, 384000),
                 spec("virtual:C", Direction::Output, false, 32000, 32000)};
  auto host = VirtualHost::from_config(cfg);
  ASSERT_TRUE(host.ok());
  const auto outs = audio_output_devices(**host);
  // The input is filtered out and the three outputs keep the order of the configuration.
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(outs[0].id, "virtual:A");
  EXPECT_EQ(outs[0].name, "Nom de virtual:A");
  EXPECT_EQ(outs[0].sample_rates, (std::vector<uint32_t>{44100, 48000}));
  EXPECT_EQ(outs[1].sample_rates, (std::vector<uint32_t>{44100, 48000, 88200, 96000, 176400, 192000}));
  // A device without a candidate rate is still listed, with an empty rate list.
  EXPECT_TRUE(outs[2].sample_rates.empty());
  EXPECT_FALSE(outs[0].is_default);
  EXPECT_TRUE(outs[1].is_default);
  EXPECT_FALSE(outs[2].is_default);

  const auto ins = audio_input_devices(**host);
  ASSERT_EQ(ins.size(), 1u);
  EXPECT_EQ(ins[0].id, "virtual:Mic");
  EXPECT_TRUE(ins[0].is_default);

  // A lost device leaves the list; the default with it.
  (*host)->set_lost("virtual:B", true);
  const auto fewer = audio_output_devices(**host);
  ASSERT_EQ(fewer.size(), 2u);
  // The default role is not passed on to a remaining output when the default device is lost.
  EXPECT_FALSE(fewer[0].is_default || fewer[1].is_default);
}

TEST(DeviceList, EmptyHostGivesEmptyLists) {
  auto host = VirtualHost::from_config(VirtualConfig{});
  // A configuration without devices is valid, not an error.
  ASSERT_TRUE(host.ok());
  EXPECT_TRUE(audio_output_devices(**host).empty());
  EXPECT_TRUE(audio_input_devices(**host).empty());
  EXPECT_FALSE((*host)->default_device(Direction::Output).has_value());
}

}  // namespace
}  // namespace zv::audio::host
