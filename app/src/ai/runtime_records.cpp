/*
 * Turns the runtime's records into JSON and back. Decoding opens a value against a fixed key list
 * and reads the fields one by one; the first failure returns at once, so a caller gets a complete
 * record or an error. RuntimeInfo passes its variant and health to their own functions in both
 * directions, so runtime.json and the front end's view share one encoding.
 */
#include "app/src/ai/runtime_records.h"

#include "zorvane-base/src/json/json_decode.h"
#include "zorvane-base/src/json/json_parse.h"
#include "zorvane-base/src/json/json_write.h"

namespace zv {
namespace {

// The order must match the enumerators of Variant, because variant_from_value casts the position
// found here: "cuda" is at 1 and becomes Variant::Cuda.
constexpr std::string_view kVariantNames[] = {"cpu", "cuda"};

}  // namespace

const char* variant_name(Variant v) {
  // Whatever is not Cuda comes out as "cpu", so a new variant needs a case here as well as a name
  // in kVariantNames.
  return v == Variant::Cuda ? "cuda" : "cpu";
}

JsonResult<Variant> variant_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(std::size_t i, json_enum(v, kVariantNames));
  return static_cast<Variant>(i);
}

JsonResult<Health> health_from_value(const JsonValue& v) {
  ZV_TRY_ASSIGN(
      auto r, JsonRecord::open(v, "struct Health",
                               {"protocol", "python", "torch", "cudaBuild", "cuda", "device", "cudaError"}));
  Health h;
  ZV_TRY_ASSIGN(h.protocol, r.required("protocol", json_u32));
  ZV_TRY_ASSIGN(h.python, r.required("python", json_string));
  ZV_TRY_ASSIGN(h.torch, r.required("torch", json_string));
  ZV_TRY_ASSIGN(h.cuda_build, r.optional<std::string>("cudaBuild", json_string));
  ZV_TRY_ASSIGN(h.cuda, r.required("cuda", json_bool));
  ZV_TRY_ASSIGN(h.device, r.optional<std::string>("device", json_string));
  ZV_TRY_ASSIGN(h.cuda_error, r.optional<std::string>("cudaError", json_string));
  return h;
}

JsonValue health_to_value(const Health& h) {
  JsonValue o = JsonValue::object();
  o.set("protocol", h.protocol);
  o.set("python", h.python);
  o.set("torch", h.torch);
  o.set("cudaBuild", JsonValue::opt(h.cuda_build));
  o.set("cuda", h.cuda);
  o.set("device", JsonValue::opt(h.device));
  o.set("cudaError", JsonValue::opt(h.cuda_error));
  return o;
}

JsonResult<RuntimeInfo> runtime_info_from_json(std::string_view bytes) {
  ZV_TRY_ASSIGN(JsonValue v, json_parse(bytes));
  ZV_TRY_ASSIGN(auto r,
                JsonRecord::open(v, "struct RuntimeInfo", {"variant", "health", "installedAt", "sizeBytes"}));
  RuntimeInfo info;
  ZV_TRY_ASSIGN(info.variant, r.required("variant", variant_from_value));
  ZV_TRY_ASSIGN(info.health, r.required("health", health_from_value));
  ZV_TRY_ASSIGN(info.installed_at, r.required("installedAt", json_i64));
  ZV_TRY_ASSIGN(info.size_bytes, r.required("sizeBytes", json_u64));
  return info;
}

JsonValue runtime_info_to_value(const RuntimeInfo& info) {
  JsonValue o = JsonValue::object();
  o.set("variant", variant_name(info.variant));
  o.set("health", health_to_value(info.health));
  o.set("installedAt", info.installed_at);
  o.set("sizeBytes", info.size_bytes);
  return o;
}

// The indentation belongs to the file alone; ai_runtime_view_serialize writes the same members
// without it.
std::string runtime_info_serialize_pretty(const RuntimeInfo& info) {
  return json_write_pretty(runtime_info_to_value(info), 2);
}

JsonValue runtime_view_to_value(const RuntimeView& view) {
  JsonValue o = JsonValue::object();
  o.set("info", view.info ? runtime_info_to_value(*view.info) : JsonValue());
  o.set("present", view.present);
  o.set("dir", view.dir);
  o.set("unavailable", view.unavailable ? apperror_to_json_value(*view.unavailable) : JsonValue());
  return o;
}

std::string ai_runtime_view_serialize(const RuntimeView& view) {
  return json_write(runtime_view_to_value(view));
}

}  // namespace zv
