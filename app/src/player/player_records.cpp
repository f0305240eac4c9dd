// The JSON forms of the player's records. Numbers go through the JSON writer, which gives the shortest
// text at the value's own precision and null for a value that is not finite.
#include "app/src/player/player.h"

namespace zv {
namespace {

// An empty optional becomes a default JsonValue, which is null, so callers can set the key without
// testing the value first.
template <typename T>
JsonValue opt(const std::optional<T>& v) {
  return v ? JsonValue(*v) : JsonValue();
}

JsonValue device_to_json(const audio::host::DeviceView& d) {
  JsonValue o = JsonValue::object();
  o.set("id", d.id);
  o.set("name", d.name);
  o.set("isDefault", d.is_default);
  // A device without rates gives an empty array, not null.
  JsonValue rates = JsonValue::array();
  for (uint32_t r : d.sample_rates) rates.push(r);
  o.set("sampleRates", std::move(rates));
  return o;
}

}  // namespace

// Absent values are set to null explicitly on their own branch, so a reader can tell "nothing"
// from a field it does not know: with no file held, "fileId" is null.
JsonValue player_state_to_json(const PlayerState& s) {
  JsonValue o = JsonValue::object();
  o.set("fileId", opt(s.file_id));
  o.set("project", opt(s.project));
  o.set("playing", s.playing);
  o.set("position", s.position);
  o.set("duration", s.duration);
  o.set("peakLeft", s.peak_left);
  o.set("peakRight", s.peak_right);
  if (s.looped) {
    // The pair becomes an array of two numbers, first then second: (2.5, 8.5) is written as [2.5,
    // 8.5].
    o.set("looped", JsonValue(JsonValue::Array{JsonValue(s.looped->first), JsonValue(s.looped->second)}));
  } else {
    o.set("looped", JsonValue());
  }
  o.set("device", opt(s.device));
  o.set("sampleRate", opt(s.sample_rate));
  o.set("bufferFrames", opt(s.buffer_frames));
  o.set("latencyMs", opt(s.latency_ms));
  o.set("error", s.error ? apperror_to_json_value(*s.error) : JsonValue());
  o.set("metronomeRunning", s.metronome_running);
  // Without a beat position the whole entry is null, rather than an object with null members.
  if (s.metronome) {
    JsonValue m = JsonValue::object();
    m.set("bar", s.metronome->bar);
    m.set("beat", s.metronome->beat);
    m.set("sub", s.metronome->sub);
    o.set("metronome", std::move(m));
  } else {
    o.set("metronome", JsonValue());
  }
  // Unlike the metronome, a present meter can hold nulls: "momentary" and "shortTerm" are optional
  // one by one, while "reductionDb" and "spectrum" are set with every meter.
  if (s.meter) {
    JsonValue m = JsonValue::object();
    m.set("momentary", opt(s.meter->momentary));
    m.set("shortTerm", opt(s.meter->short_term));
    m.set("reductionDb", s.meter->reduction_db);
    JsonValue bands = JsonValue::array();
    // Pushed as float, not widened to double, so that 0.1f is written as 0.1 and not with the
    // extra digits a double would show.
    for (float b : s.meter->spectrum) bands.push(b);
    m.set("spectrum", std::move(bands));
    o.set("meter", std::move(m));
  } else {
    o.set("meter", JsonValue());
  }
  return o;
}

// Both arrays are set even when empty, and devices keep the order of the lists received.
JsonValue audio_devices_to_json(const std::vector<audio::host::DeviceView>& outputs,
                                const std::vector<audio::host::DeviceView>& inputs) {
  JsonValue o = JsonValue::object();
  JsonValue outs = JsonValue::array();
  for (const auto& d : outputs) outs.push(device_to_json(d));
  JsonValue ins = JsonValue::array();
  for (const auto& d : inputs) ins.push(device_to_json(d));
  o.set("outputs", std::move(outs));
  o.set("inputs", std::move(ins));
  return o;
}

JsonValue mic_info_to_json(const std::string& device, uint32_t sample_rate) {
  JsonValue o = JsonValue::object();
  o.set("device", device);
  o.set("sampleRate", sample_rate);
  return o;
}

JsonValue recorder_info_to_json(const std::string& device, uint32_t sample_rate, uint16_t channels,
                                std::optional<uint32_t> output_rate) {
  JsonValue o = JsonValue::object();
  o.set("device", device);
  o.set("sampleRate", sample_rate);
  o.set("channels", channels);
  // The one optional value here: null when no output rate was given, with the key still present.
  o.set("outputRate", opt(output_rate));
  return o;
}

}  // namespace zv
