#include "app/src/modules/keyring_build.h"
#include "zorvane/test_hooks.h"

#include <cstdlib>

namespace zv {

zmod::Result<zmod::KeyRing> modules_keyring_from(std::string_view production_key, const char* extra_key) {
  auto ring = zmod::zmod_keyring_add(zmod::KeyRing{}, kModuleProductionKeyId, production_key);
  if (!ring.ok() || extra_key == nullptr) return ring;
  // The key id is everything before the last ":" (a key id may hold one; the key text never does).
  const std::string_view spec = extra_key;
  const auto colon = spec.rfind(':');
  const std::string_view id = colon == std::string_view::npos ? std::string_view() : spec.substr(0, colon);
  const std::string_view text = colon == std::string_view::npos ? spec : spec.substr(colon + 1);
  return zmod::zmod_keyring_add(std::move(ring).value(), id, text);
}

zmod::Result<zmod::KeyRing> modules_keyring_build() {
  const char* extra = nullptr;
#ifdef ZORVANE_TEST_HOOKS
  extra = std::getenv("ZORVANE_TEST_MODULE_KEY");
#endif
  return modules_keyring_from(ZORVANE_MODULE_KEY, extra);
}

std::string modules_keyring_stop_message(const zmod::Error& e) {
  return "clé de production invalide: " + e.debug();
}

}  // namespace zv
