/*
 * Turns the JSON description of virtual devices into checked specs, and reads the control file
 * that lists lost devices. Loading reads the text and hands it to the parser along with the file's
 * directory, against which relative paths are resolved. The parser checks the top level, then each
 * device and its source, and finally the references between devices. The first problem found ends
 * the parse with an error that names the member at fault, so a caller gets a complete
 * configuration or none.
 */
#include "zorvane-audio/src/host/virtual_config.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zv::audio::host {
namespace {

using nlohmann::json;

// Builds the error texts: "<file> : membre « devices[1].rate » : <why>".
struct Ctx {
  // A reference, not a copy: the label must outlive the context, which here lives only as long as
  // one parse.
  const std::string& label;
  zv::Err<HostError> fail(const std::string& member, const std::string& why) const {
    return host_err(label + " : membre « " + member + " » : " + why);
  }
};

// Anchors relative paths at the description's directory, not the working directory: with base
// /a/b, "../c/x.wav" becomes /a/c/x.wav. The cleanup is purely textual, so the file need not exist
// yet, as with a WAV still to be written.
std::string resolve(const std::string& base_dir, const std::string& p) {
  std::filesystem::path path(p);
  if (path.is_absolute()) return path.lexically_normal().string();
  return (std::filesystem::path(base_dir) / path).lexically_normal().string();
}

// Refuses unknown members, so a misspelt optional one such as "bufer" is reported instead of
// quietly leaving the default in force. A new member must be added to the caller's list as well as
// to the code that reads it.
HostResult<void> only_keys(const Ctx& c, const json& obj, const std::string& where,
                           std::initializer_list<std::string_view> allowed) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (auto a : allowed) known = known || it.key() == a;
    if (!known) return c.fail(where.empty() ? it.key() : where + "." + it.key(), "membre inconnu");
  }
  return zv::Ok{};
}

HostResult<std::string> get_string(const Ctx& c, const json& obj, const char* key, const std::string& where) {
  const auto it = obj.find(key);
  if (it == obj.end()) return c.fail(where + "." + key, "membre obligatoire absent");
  // The type is tested first, because get_ref throws on a value that is not a string.
  if (!it->is_string() || it->get_ref<const std::string&>().empty())
    return c.fail(where + "." + key, "texte non vide attendu");
  return it->get<std::string>();
}

// An unsigned integer within [lo, hi]; `fallback` when the member is absent (none: required).
HostResult<uint64_t> get_uint(const Ctx& c, const json& obj, const char* key, const std::string& where,
                              uint64_t lo, uint64_t hi, std::optional<uint64_t> fallback) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    // The fallback is returned without a range check, so the caller must supply one that fits.
    if (fallback) return *fallback;
    return c.fail(where + "." + key, "membre obligatoire absent");
  }
  // Refuses negative numbers and also anything written with a fraction: 48000 passes, 48000.0 does
  // not.
  if (!it->is_number_unsigned()) return c.fail(where + "." + key, "entier positif attendu");
  const uint64_t v = it->get<uint64_t>();
  if (v < lo || v > hi)
    return c.fail(where + "." + key,
                  "valeur hors de [" + std::to_string(lo) + ", " + std::to_string(hi) + "]");
  return v;
}

HostResult<double> get_number(const Ctx& c, const json& v, const std::string& member) {
  if (!v.is_number()) return c.fail(member, "nombre attendu");
  const double d = v.get<double>();
  if (!std::isfinite(d)) return c.fail(member, "nombre fini attendu");
  return d;
}

// The first of sine, wav and loopback found decides the kind, and only_keys then refuses members
// of the other kinds. An object with both "sine" and "wav" therefore fails on "wav" instead of
// ignoring it.
HostResult<VirtualSource> parse_source(const Ctx& c, const json& s, const std::string& where,
                                       const std::string& base_dir) {
  VirtualSource src;
  if (s.is_string()) {
    if (s.get<std::string>() != "silence") return c.fail(where, "« silence » ou un objet attendu");
    // The source is returned as constructed, the same value an input keeps when it has no "source"
    // at all.
    return src;
  }
  if (!s.is_object()) return c.fail(where, "« silence » ou un objet attendu");
  if (s.contains("sine")) {
    ZV_TRY(only_keys(c, s, where, {"sine", "amplitude"}));
    src.kind = VirtualSource::Kind::Sine;
    ZV_TRY_ASSIGN(src.sine_hz, get_number(c, s["sine"], where + ".sine"));
    // Zero passes, and the amplitude has no limit beyond being finite, so negative values or
    // values above 1 are accepted.
    if (src.sine_hz < 0) return c.fail(where + ".sine", "fréquence négative");
    src.amplitude = 1.0;
    if (s.contains("amplitude")) {
      ZV_TRY_ASSIGN(src.amplitude, get_number(c, s["amplitude"], where + ".amplitude"));
    }
  } else if (s.contains("wav")) {
    ZV_TRY(only_keys(c, s, where, {"wav", "loop"}));
    src.kind = VirtualSource::Kind::Wav;
    ZV_TRY_ASSIGN(const std::string p, get_string(c, s, "wav", where));
    src.wav_path = resolve(base_dir, p);
    if (s.contains("loop")) {
      if (!s["loop"].is_boolean()) return c.fail(where + ".loop", "booléen attendu");
      src.loop = s["loop"].get<bool>();
    }
  } else if (s.contains("loopback")) {
    ZV_TRY(only_keys(c, s, where, {"loopback", "delayFrames"}));
    src.kind = VirtualSource::Kind::Loopback;
    ZV_TRY_ASSIGN(src.loopback_id, get_string(c, s, "loopback", where));
    // Counted in frames, up to ten million; without the member there is no added delay.
    ZV_TRY_ASSIGN(src.delay_frames, get_uint(c, s, "delayFrames", where, 0, 10'000'000, uint64_t{0}));
  } else {
    return c.fail(where, "« sine », « wav » ou « loopback » attendu");
  }
  return src;
}

// Reads one device in three steps: identity and format, then the numeric ranges, then the members
// allowed for its direction only. The spec is returned only when all have passed.
HostResult<VirtualDeviceSpec> parse_device(const Ctx& c, const json& d, const std::string& where,
                                           const std::string& base_dir) {
  if (!d.is_object()) return c.fail(where, "objet attendu");
  ZV_TRY(only_keys(c, d, where,
                   {"id", "name", "direction", "default", "format", "channels", "rate", "minRate", "maxRate",
                    "minChannels", "maxChannels", "buffer", "wav", "source", "startDelayMs"}));
  VirtualDeviceSpec s;
  ZV_TRY_ASSIGN(s.id, get_string(c, d, "id", where));
  // Searching from position 0 tests for the prefix alone, and 8 is the length of "virtual:", so an
  // identifier with nothing after the colon is refused too.
  if (s.id.rfind("virtual:", 0) != 0 || s.id.size() == 8)
    return c.fail(where + ".id", "l'identifiant doit commencer par « virtual: » suivi d'un nom");
  ZV_TRY_ASSIGN(s.name, get_string(c, d, "name", where));
  ZV_TRY_ASSIGN(const std::string dir, get_string(c, d, "direction", where));
  if (dir == "output") {
    s.direction = Direction::Output;
  } else if (dir == "input") {
    s.direction = Direction::Input;
  } else {
    return c.fail(where + ".direction", "« output » ou « input » attendu");
  }
  if (d.contains("default")) {
    if (!d["default"].is_boolean()) return c.fail(where + ".default", "booléen attendu");
    s.is_default = d["default"].get<bool>();
  }
  ZV_TRY_ASSIGN(const std::string fmt, get_string(c, d, "format", where));
  const auto f = sample_format_parse(fmt);
  if (!f) return c.fail(where + ".format", "format inconnu « " + fmt + " »");
  s.format = *f;

  constexpr uint64_t kMaxRate = 1'536'000;
  // Zero channels is accepted on purpose: it lets tests exercise devices that report no channel count.
  ZV_TRY_ASSIGN(const uint64_t ch, get_uint(c, d, "channels", where, 0, 64, std::nullopt));
  ZV_TRY_ASSIGN(const uint64_t rate, get_uint(c, d, "rate", where, 1, kMaxRate, std::nullopt));
  // Absent bounds fall back to the nominal value, which must therefore be read first. A rate of
  // 48000 alone gives the range 48000 to 48000; adding a minRate of 44100 widens it downwards
  // only.
  ZV_TRY_ASSIGN(const uint64_t min_rate, get_uint(c, d, "minRate", where, 1, kMaxRate, rate));
  ZV_TRY_ASSIGN(const uint64_t max_rate, get_uint(c, d, "maxRate", where, 1, kMaxRate, rate));
  ZV_TRY_ASSIGN(const uint64_t min_ch, get_uint(c, d, "minChannels", where, 0, 64, ch));
  ZV_TRY_ASSIGN(const uint64_t max_ch, get_uint(c, d, "maxChannels", where, 0, 64, ch));
  ZV_TRY_ASSIGN(const uint64_t buffer, get_uint(c, d, "buffer", where, 1, 65536, uint64_t{512}));
  // The bounds are compared with each other before the nominal value is tested against them, so
  // reversed bounds are reported as such and not as a bad rate.
  if (min_rate > max_rate) return c.fail(where + ".minRate", "supérieur à maxRate");
  if (rate < min_rate || rate > max_rate) return c.fail(where + ".rate", "hors de [minRate, maxRate]");
  if (min_ch > max_ch) return c.fail(where + ".minChannels", "supérieur à maxChannels");
  if (ch < min_ch || ch > max_ch) return c.fail(where + ".channels", "hors de [minChannels, maxChannels]");
  // The narrowing casts lose nothing, since the ranges above cap channels at 64, rates at 1536000
  // and buffers at 65536.
  s.channels = static_cast<uint16_t>(ch);
  s.rate = static_cast<uint32_t>(rate);
  s.min_rate = static_cast<uint32_t>(min_rate);
  s.max_rate = static_cast<uint32_t>(max_rate);
  s.min_channels = static_cast<uint16_t>(min_ch);
  s.max_channels = static_cast<uint16_t>(max_ch);
  s.buffer_frames = static_cast<uint32_t>(buffer);

  if (s.direction == Direction::Output) {
    // Members of the other direction are errors, not ignored: an output given a "source" would
    // otherwise seem to accept a setting that has no effect.
    if (d.contains("source")) return c.fail(where + ".source", "réservé aux entrées");
    if (d.contains("startDelayMs")) return c.fail(where + ".startDelayMs", "réservé aux entrées");
    if (d.contains("wav")) {
      ZV_TRY_ASSIGN(const std::string p, get_string(c, d, "wav", where));
      s.wav_path = resolve(base_dir, p);
    }
  } else {
    if (d.contains("wav")) return c.fail(where + ".wav", "réservé aux sorties (une entrée lit « source »)");
    if (d.contains("source")) {
      ZV_TRY_ASSIGN(s.source, parse_source(c, d["source"], where + ".source", base_dir));
    }
    // Read for any input, with a limit of ten minutes and no delay by default.
    ZV_TRY_ASSIGN(const uint64_t delay, get_uint(c, d, "startDelayMs", where, 0, 600'000, uint64_t{0}));
    s.start_delay_ms = static_cast<uint32_t>(delay);
  }
  return s;
}

HostResult<std::string> read_file(const std::string& path) {
  // Binary mode hands the bytes to the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) return host_err("impossible de lire " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

HostResult<VirtualConfig> virtual_config_parse(const std::string& text, const std::string& base_dir,
                                               const std::string& label) {
  const Ctx c{label};
  // With exceptions turned off, malformed text yields a discarded value, tested next, so bad JSON
  // becomes an ordinary error like the others.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return host_err(label + " : JSON mal formé");
  if (!doc.is_object()) return host_err(label + " : un objet JSON est attendu");
  ZV_TRY(only_keys(c, doc, "", {"clock", "devices", "control"}));

  VirtualConfig cfg;
  if (doc.contains("clock")) {
    const json& k = doc["clock"];
    if (k.is_string() && k.get<std::string>() == "paced") {
      cfg.clock = VirtualClock::Paced;
    } else if (k.is_string() && k.get<std::string>() == "free") {
      cfg.clock = VirtualClock::Free;
    } else if (k.is_number()) {
      // A number means paced at that speed: 4 runs four times faster than real time and 0.5 at
      // half speed. Zero is refused because the clock divides by the factor.
      ZV_TRY_ASSIGN(cfg.factor, get_number(c, k, "clock"));
      if (cfg.factor <= 0 || cfg.factor > 1000) return c.fail("clock", "facteur hors de ]0, 1000]");
      cfg.clock = VirtualClock::Paced;
    } else {
      return c.fail("clock", "« paced », « free » ou un nombre attendu");
    }
  }

  const auto devs = doc.find("devices");
  if (devs == doc.end()) return c.fail("devices", "membre obligatoire absent");
  if (!devs->is_array()) return c.fail("devices", "tableau attendu");
  std::set<std::string> ids;
  bool default_out = false, default_in = false;
  for (std::size_t i = 0; i < devs->size(); ++i) {
    const std::string where = "devices[" + std::to_string(i) + "]";
    ZV_TRY_ASSIGN(VirtualDeviceSpec s, parse_device(c, (*devs)[i], where, base_dir));
    // Identifiers must be unique across both directions, because control files and loopbacks name
    // a device by identifier alone.
    if (!ids.insert(s.id).second) return c.fail(where + ".id", "identifiant en double « " + s.id + " »");
    // Bound to the flag of this device's direction, so one default output and one default input
    // can coexist while a second of either is refused.
    bool& seen = s.direction == Direction::Output ? default_out : default_in;
    if (s.is_default && seen) return c.fail(where + ".default", "un seul périphérique par défaut par sens");
    seen = seen || s.is_default;
    cfg.devices.push_back(std::move(s));
  }
  // A second pass, because a loopback may name an output listed after it; checking during the
  // first would make the order of devices matter. Naming an input fails just like naming an
  // unknown device.
  for (std::size_t i = 0; i < cfg.devices.size(); ++i) {
    const auto& s = cfg.devices[i];
    if (s.direction != Direction::Input || s.source.kind != VirtualSource::Kind::Loopback) continue;
    bool found = false;
    for (const auto& o : cfg.devices)
      found = found || (o.id == s.source.loopback_id && o.direction == Direction::Output);
    if (!found)
      return c.fail("devices[" + std::to_string(i) + "].source.loopback",
                    "aucune sortie « " + s.source.loopback_id + " » dans le fichier");
  }

  if (doc.contains("control")) {
    ZV_TRY_ASSIGN(const std::string p, get_string(c, doc, "control", ""));
    cfg.control_path = resolve(base_dir, p);
  }
  return cfg;
}

HostResult<VirtualConfig> virtual_config_load(const std::string& path) {
  ZV_TRY_ASSIGN(const std::string text, read_file(path));
  // Made absolute first, so that a bare file name still yields a directory and the resolved paths
  // do not change meaning if the working directory does later.
  const std::string dir = std::filesystem::absolute(std::filesystem::path(path)).parent_path().string();
  return virtual_config_parse(text, dir, path);
}

// Returns the identifiers as written, without comparing them with the configured devices.
HostResult<std::vector<std::string>> virtual_control_read(const std::string& path) {
  std::error_code ec;
  // A file that does not exist means that nothing is lost, so the control file may be created
  // later. The error_code form makes a failed lookup count as absent instead of throwing.
  if (!std::filesystem::exists(path, ec)) return std::vector<std::string>{};
  ZV_TRY_ASSIGN(const std::string text, read_file(path));
  const json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return host_err(path + " : JSON mal formé");
  std::vector<std::string> lost;
  const auto it = doc.find("lost");
  if (it == doc.end()) return lost;
  if (!it->is_array()) return host_err(path + " : membre « lost » : tableau attendu");
  for (const auto& v : *it) {
    // One bad entry fails the whole read, so a caller never gets a partial list that would make
    // the remaining devices look present.
    if (!v.is_string()) return host_err(path + " : membre « lost » : identifiants texte attendus");
    lost.push_back(v.get<std::string>());
  }
  return lost;
}

}  // namespace zv::audio::host
