// The application's key ring and the module errors handed to the front end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/src/download/package_error.h"
#include "app/src/modules/keyring_build.h"
#include "tools/zmod/src/catalog.h"
#include "zorvane/test_hooks.h"

namespace zv {
namespace {

// Accepted both as the production key and, behind an id and a colon, as the extra key, so the
// tests use it in either place.
constexpr const char* kValid = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Reads as hex but is refused as a key with the detail "signature error", unlike text that is not
// hex, which is refused with the key's id.
constexpr const char* kNoPoint = "0200000000000000000000000000000000000000000000000000000000000000";

TEST(ModulesKeyRing, HoldsTheProductionKeyThenTheTestKey) {
  auto alone = modules_keyring_from(kValid, nullptr);
  ASSERT_TRUE(alone.ok());
  ASSERT_EQ(alone.value().keys.size(), 1u);
  EXPECT_EQ(alone.value().keys[0].key_id, "zorvane-2026-12");

  // An id may hold a colon itself: "essai:a:" before the hex gives the id "essai:a", so cutting at
  // the first colon would fail here.
  auto two = modules_keyring_from(kValid, (std::string("essai:a:") + kValid).c_str());
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value().keys.size(), 2u);
  EXPECT_EQ(two.value().keys[1].key_id, "essai:a");

  struct Case {
    const char* production;
    const char* extra;
    std::string stop;
  };
  // The message opens the same way whether the production key or the extra key is refused; here
  // the detail gives the id for text that is not hex and "signature error" for the hex that is no
  // key.
  const Case refused[] = {
      {kNoPoint, nullptr,
       R"(clé de production invalide: Error { code: "badKey", detail: "signature error" })"},
      {"not a key", nullptr,
       R"(clé de production invalide: Error { code: "badKey", detail: "zorvane-2026-12" })"},
      {kValid, "essai:0200000000000000000000000000000000000000000000000000000000000000",
       R"(clé de production invalide: Error { code: "badKey", detail: "signature error" })"},
      {kValid, "essai:xyz", R"(clé de production invalide: Error { code: "badKey", detail: "essai" })"},
  };
  for (const auto& c : refused) {
    auto r = modules_keyring_from(c.production, c.extra);
    ASSERT_FALSE(r.ok()) << c.production;
    EXPECT_EQ(modules_keyring_stop_message(r.error()), c.stop);
  }
}

TEST(ModulesKeyRing, BuiltInKeyIsUsableAndTheEmbeddedCatalogNeverVerifies) {
  ::unsetenv("ZORVANE_TEST_MODULE_KEY");
  auto ring = modules_keyring_build();
  ASSERT_TRUE(ring.ok()) << ring.error().debug();
  ASSERT_EQ(ring.value().keys.size(), 1u);
  EXPECT_EQ(ring.value().keys[0].key_id, kModuleProductionKeyId);

  // UnknownKey is expected, not BadSignature: the ring holds just the production key's id, so the
  // catalog is refused over the key it names, "embedded".
  auto c =
      zmod::zmod_parse_verify_catalog(zmod::zmod_builtin_catalog_json(), std::string(128, '0'), ring.value());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), zmod::Error(zmod::Code::UnknownKey, "embedded"));
}

#ifdef ZORVANE_TEST_HOOKS
TEST(ModulesKeyRing, TestBuildsAddTheKeyOfTheEnvironment) {
  ::setenv("ZORVANE_TEST_MODULE_KEY", (std::string("essai:") + kValid).c_str(), 1);
  // The ring is built while the variable is set, and the variable is cleared before the
  // assertions, because a failed ASSERT leaves the test and would pass the key on to later ones.
  auto ring = modules_keyring_build();
  ::unsetenv("ZORVANE_TEST_MODULE_KEY");
  ASSERT_TRUE(ring.ok());
  ASSERT_EQ(ring.value().keys.size(), 2u);
  EXPECT_EQ(ring.value().keys[1].key_id, "essai");
}
#endif

TEST(ModulesErrors, CodeUnderModulesWithItsDetailAlways) {
  const AppError sig = modules_error_from_package(zmod::Error(zmod::Code::BadSignature, "zorvane-2026-12"));
  EXPECT_EQ(apperror_display(sig), R"(modules.badSignature {"detail": "zorvane-2026-12"})");
  const AppError none = modules_error_from_package(zmod::Error(zmod::Code::Unsigned, ""));
  EXPECT_EQ(none.code, "modules.unsigned");
  // Checked before the lookup below, since at() throws when the key is absent; an empty detail
  // must still be present.
  ASSERT_EQ(none.params.count("detail"), 1u);
  EXPECT_EQ(none.params.at("detail"), "");
}

}  // namespace
}  // namespace zv
