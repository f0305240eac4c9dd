// The application's key ring: the built-in production key, and in a test-hook build one more key from
// ZORVANE_TEST_MODULE_KEY. Built once when Core is made and only read afterwards.
#pragma once

#include <string>
#include <string_view>

#include "tools/zmod/src/keyring.h"

namespace zv {

inline constexpr const char* kModuleProductionKeyId = "zorvane-2026-12";

// The ring, or the error of the key it refused; start-up stops on that error.
zmod::Result<zmod::KeyRing> modules_keyring_build();

// The ring from the production key text and, when given, a "<keyId>:<64 hex>" text added after it.
zmod::Result<zmod::KeyRing> modules_keyring_from(std::string_view production_key, const char* extra_key);

// "clé de production invalide: Error { code: ..., detail: ... }", the start-up stop message.
std::string modules_keyring_stop_message(const zmod::Error& e);

}  // namespace zv
