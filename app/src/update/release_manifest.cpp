/*
 * Turns the text of a release manifest into the release to install, or into nothing when the
 * offered version is not above the running one. The checks run in a fixed order: JSON shape,
 * version and notes, version comparison, and only then the package's address and signature. Those
 * two come from the entry for this platform, or from the top level when the manifest has no
 * platforms. The first check that fails ends the reading with its text, and no state is kept
 * between calls.
 */
#include "app/src/update/release_manifest.h"

#include "tools/zmod/src/version.h"
#include "zorvane-base/src/json/json_parse.h"

namespace zv::update {
namespace {

using Fail = zv::Err<std::string>;

// A member that must be a text when present.
zv::Result<std::optional<std::string>, std::string> text_member(const JsonValue& object,
                                                                std::string_view name,
                                                                std::string_view where) {
  // A null counts as absent for each member but "version", where it goes on to the type check and
  // fails as something other than a string.
  const JsonValue* v = object.find(name);
  if (v == nullptr || (v->is_null() && name != "version")) return std::optional<std::string>{};
  if (!v->is_string())
    return Fail{"invalid type for `" + std::string(name) + "` in " + std::string(where) +
                ", expected a string"};
  return std::optional<std::string>{v->as_string()};
}

}  // namespace

std::string_view update_bundle_kind() {
  return ZORVANE_BUNDLE_KIND;
}

std::string_view update_bundle_type() {
  return update_bundle_kind().empty() ? std::string_view("unknown") : update_bundle_kind();
}

// The more specific key comes first, as the caller stops at the first match: "deb" gives
// "linux-x86_64-deb", then "linux-x86_64"; an empty kind gives only the latter.
std::vector<std::string> update_platform_keys(std::string_view kind) {
  std::vector<std::string> keys;
  if (!kind.empty()) keys.push_back("linux-x86_64-" + std::string(kind));
  keys.emplace_back("linux-x86_64");
  return keys;
}

zv::Result<std::optional<Release>, std::string> release_from_manifest(std::string_view body,
                                                                      std::string_view current,
                                                                      std::string_view kind) {
  auto parsed = json_parse(body);
  if (!parsed.ok()) return Fail{parsed.error().text()};
  const JsonValue& m = parsed.value();
  if (!m.is_object()) return Fail{"invalid type: the release manifest is not a JSON object"};

  auto version = text_member(m, "version", "the release manifest");
  if (!version.ok()) return Fail{version.error()};
  if (!version.value()) return Fail{"missing field `version` in the release manifest"};
  auto notes = text_member(m, "notes", "the release manifest");
  if (!notes.ok()) return Fail{notes.error()};
  // Semantic-versioning precedence, with the build metadata as the last tie-break: a rebuilt release
  // (1.0.0+2) is offered over the same version without it.
  const auto offered = zmod::version_parse(*version.value());
  // A version that cannot be parsed is an error, on either side, and is not taken as "no release".
  if (!offered.ok()) return Fail{offered.error()};
  const auto running = zmod::version_parse(current);
  if (!running.ok()) return Fail{running.error()};

  // Only a newer release is offered, whatever its platform entries hold.
  if (zmod::version_compare(offered.value(), running.value()) <= 0) return std::optional<Release>{};

  Release r;
  r.version = *version.value();
  r.current = std::string(current);
  r.notes = notes.value();
  const JsonValue* platforms = m.find("platforms");
  // A null "platforms" is treated like a missing one and leads to the top-level fields in the else
  // branch.
  if (platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object())
      return Fail{"invalid type for `platforms` in the release manifest, expected an object"};
    const auto keys = update_platform_keys(kind);
    const JsonValue* entry = nullptr;
    for (const auto& k : keys) {
      // The search ends at the first key present, whatever its value. A "linux-x86_64-deb" entry
      // that is null therefore fails the object check below, and "linux-x86_64" is not tried.
      if ((entry = platforms->find(k)) != nullptr) break;
    }
    if (entry == nullptr) {
      std::string list;
      // Quotes the keys and puts a comma before each but the first: "linux-x86_64-deb",
      // "linux-x86_64".
      for (const auto& k : keys) list += (list.empty() ? "\"" : ", \"") + k + "\"";
      return Fail{"None of the fallback platforms `[" + list +
                  "]` were found in the response `platforms` object"};
    }
    if (!entry->is_object()) return Fail{"invalid type for a platform entry, expected an object"};
    auto url = text_member(*entry, "url", "the platform entry");
    auto sig = text_member(*entry, "signature", "the platform entry");
    // Type errors are reported before missing fields, and the url's before the signature's, so a
    // manifest with several faults gives the same text each time.
    if (!url.ok()) return Fail{url.error()};
    if (!sig.ok()) return Fail{sig.error()};
    if (!url.value()) return Fail{"missing field `url` in the platform entry"};
    if (!sig.value()) return Fail{"missing field `signature` in the platform entry"};
    r.url = *url.value();
    r.signature = *sig.value();
  } else {
    // The flat form of the manifest: one package for whoever asks, with url and signature beside
    // the version.
    auto url = text_member(m, "url", "the release manifest");
    auto sig = text_member(m, "signature", "the release manifest");
    if (!url.ok()) return Fail{url.error()};
    if (!sig.ok()) return Fail{sig.error()};
    if (!url.value()) return Fail{"the `url` field was not set on the updater response"};
    if (!sig.value()) return Fail{"the `signature` field was not set on the updater response"};
    r.url = *url.value();
    r.signature = *sig.value();
  }
  return std::optional<Release>{std::move(r)};
}

}  // namespace zv::update
