// Test tools for the engine on virtual devices: a temporary folder, generated WAV files, a device file,
// and waiting for a published state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zorvane-audio/src/engine/engine_handle.h"
#include "zorvane-audio/src/host/virtual_host.h"
#include "zorvane-audio/src/host/wav_file.h"

namespace zv::audio::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a mutable buffer; the string then holds
    // the name of the folder it created.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-control-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error code, a removal that fails is ignored instead of throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Least significant byte first, as WAV requires, whatever the machine's own order: 48000 (0xBB80)
// goes out as 80 BB 00 00.
inline void put_u32(std::ofstream& f, uint32_t v) {
  for (int i = 0; i < 4; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void put_u16(std::ofstream& f, uint16_t v) {
  f.put(static_cast<char>(v & 0xff));
  f.put(static_cast<char>(v >> 8));
}

// A 32-bit float WAV file of interleaved samples.
inline void write_wav_f32(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                          const std::vector<float>& samples) {
  std::ofstream f(path, std::ios::binary);
  // Sizes in the header are 32-bit, so samples and header together must stay under 4 GiB.
  const uint32_t data = static_cast<uint32_t>(samples.size() * 4);
  f.write("RIFF", 4);
  // Counts the bytes after this field: 4 for "WAVE", 24 for the format chunk with its header, 8
  // for the data chunk's header, then the samples.
  put_u32(f, 36 + data);
  f.write("WAVEfmt ", 8);
  put_u32(f, 16);
  // Format tag 3 is IEEE float; 1 would have the samples read as integers.
  put_u16(f, 3);
  put_u16(f, channels);
  put_u32(f, rate);
  // Bytes per second, then bytes per frame: 384000 and 8 for stereo at 48000 Hz.
  put_u32(f, rate * channels * 4);
  put_u16(f, static_cast<uint16_t>(channels * 4));
  put_u16(f, 32);
  f.write("data", 4);
  put_u32(f, data);
  f.write(reinterpret_cast<const char*>(samples.data()), data);
}

// Stereo ramp: frame k is (a·(k+1)/n, −a·(k+1)/n), every frame distinct.
inline std::vector<float> stereo_ramp(std::size_t frames, float amplitude = 0.5f) {
  std::vector<float> s(2 * frames);
  for (std::size_t k = 0; k < frames; ++k) {
    // Counting from k + 1 keeps the first frame off zero, so it differs from silence, and the last
    // one reaches the amplitude: 4 frames at 0.5 give 0.125, 0.25, 0.375, 0.5.
    const float v = amplitude * static_cast<float>(k + 1) / static_cast<float>(frames);
    s[2 * k] = v;
    s[2 * k + 1] = -v;
  }
  return s;
}

struct DeviceSpec {
  std::string id = "virtual:Sortie";
  std::string name = "Sortie virtuelle";
  bool is_default = true;
  std::string format = "f32";
  int channels = 2;
  uint32_t rate = 48000;
  uint32_t min_rate = 44100;
  uint32_t max_rate = 48000;
  int buffer = 256;
  std::string wav = "out.wav";  // empty: nothing written
};

// The device file text; `clock` is "free", "paced" or a factor.
inline std::string device_file(const std::vector<DeviceSpec>& devices, const std::string& clock,
                               const std::string& control = "control.json") {
  // The clock is pasted in as it is, so a word must bring its own JSON quotes while a factor is a
  // bare number. No string is escaped: a quote or backslash in an id, name or file name would
  // break the JSON.
  std::string s = "{\"clock\": " + clock + ", \"control\": \"" + control + "\", \"devices\": [";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& d = devices[i];
    if (i) s += ",";
    s += "{\"id\":\"" + d.id + "\",\"name\":\"" + d.name +
         "\",\"direction\":\"output\",\"default\":" + (d.is_default ? "true" : "false") + ",\"format\":\"" +
         d.format + "\",\"channels\":" + std::to_string(d.channels) + ",\"rate\":" + std::to_string(d.rate) +
         ",\"minRate\":" + std::to_string(d.min_rate) + ",\"maxRate\":" + std::to_string(d.max_rate) +
         ",\"minChannels\":1,\"maxChannels\":" + std::to_string(d.channels) +
         ",\"buffer\":" + std::to_string(d.buffer) + (d.wav.empty() ? "" : ",\"wav\":\"" + d.wav + "\"") +
         "}";
  }
  return s + "]}";
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  // The stream closes on return, so the text is on file before the caller opens it.
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// Polls the engine's published state until `pred` holds; false after `timeout`.
inline bool wait_state(const EngineHandle& e, const std::function<bool(const EngineSnapshot&)>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred(e.state())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, for a state reached during the final sleep; a zero timeout thus still tests the
  // predicate once.
  return pred(e.state());
}

// An engine on the virtual devices of a device file in its own folder, recording every publication.
struct EngineRun {
  // Declared first, hence destroyed last: the folder outlasts the host and the engine that use it.
  TempDir dir;
  std::shared_ptr<host::VirtualHost> host;
  std::unique_ptr<EngineHandle> engine;
  // Guards `published`, which the state callback appends to while a test may be reading; take it
  // before touching the vector directly.
  std::mutex mu;
  std::vector<EngineSnapshot> published;

  EngineRun(const std::vector<DeviceSpec>& devices, const std::string& clock, OutputConfig config = {}) {
    write_text(dir / "devices.json", device_file(devices, clock));
    auto h = host::VirtualHost::open((dir / "devices.json").string());
    if (!h.ok()) {
      // A constructor cannot return an error: the test is marked failed but goes on, with `host`
      // and `engine` null.
      ADD_FAILURE() << h.error().message;
      return;
    }
    host = std::move(h).value();
    // The callback keeps `this`, so the engine must be gone before the members it uses.
    auto e = engine_start(host, std::move(config), [this](const EngineSnapshot& s) {
      std::lock_guard lock(mu);
      published.push_back(s);
    });
    // A failed start records no test failure and only leaves `engine` null, so check it before
    // use.
    if (e.ok()) engine = std::move(e).value();
  }
  ~EngineRun() {
    engine.reset();  // before what the state callback writes into
  }
  std::size_t publications() {
    std::lock_guard lock(mu);
    return published.size();
  }
  std::string file(const std::string& name, uint32_t rate, uint16_t channels, const std::vector<float>& s) {
    const auto p = dir / name;
    testing::write_wav_f32(p, rate, channels, s);
    return p.string();
  }
};

}  // namespace zv::audio::testing
