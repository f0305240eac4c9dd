/*
 * Turns a spec string into an AudioHost and keeps the first environment lookup for the whole
 * process. The process-wide call reads the environment through the second function, which hands
 * the value to the spec parser, so an error made there travels back unchanged to each caller.
 */
#include "zorvane-audio/src/host/host_select.h"

#include <cstdlib>
#include <string>

#include "zorvane-audio/src/host/alsa_host.h"
#include "zorvane-audio/src/host/virtual_host.h"

namespace zv::audio::host {

HostResult<std::shared_ptr<AudioHost>> open_audio_host(std::string_view spec) {
  constexpr std::string_view kVirtual = "virtual:";
  // substr clamps to the length of the view, so a spec shorter than the prefix compares unequal
  // and does not throw.
  if (spec.substr(0, kVirtual.size()) == kVirtual) {
    const std::string file(spec.substr(kVirtual.size()));
    if (file.empty()) return host_err("ZORVANE_AUDIO_HOST : fichier de périphériques virtuels manquant");
    ZV_TRY_ASSIGN(auto host, VirtualHost::open(file));
    return std::shared_ptr<AudioHost>(std::move(host));
  }
  if (!spec.empty() && spec != "alsa" && spec != "ALSA")
    return host_err("ZORVANE_AUDIO_HOST : hôte audio inconnu « " + std::string(spec) +
                    " » (attendu : virtual:<fichier.json> ou alsa)");
  return std::shared_ptr<AudioHost>(std::make_shared<AlsaHost>());
}

HostResult<std::shared_ptr<AudioHost>> open_audio_host_from_env() {
  // getenv gives null for an unset variable, and a string_view must not be built from null; the
  // empty view selects ALSA.
  const char* v = std::getenv("ZORVANE_AUDIO_HOST");
  return open_audio_host(v ? std::string_view(v) : std::string_view());
}

HostResult<std::shared_ptr<AudioHost>> process_audio_host() {
  // Never destroyed: detached engine threads and device threads may still use it while the process exits.
  static const auto* cell = new HostResult<std::shared_ptr<AudioHost>>(open_audio_host_from_env());
  return *cell;
}

}  // namespace zv::audio::host
