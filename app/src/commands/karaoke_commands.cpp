// Karaoke bodies: karaoke_start chooses the models and queues the preparation; the reads answer the
// prepared analysis (or null) and the two mixes as raw WAV bytes.
#include "app/src/commands/karaoke_commands.h"

#include "app/src/commands/call.h"
#include "app/src/karaoke/karaoke_read.h"
#include "app/src/karaoke/karaoke_start.h"
#include "app/src/karaoke/stem_mix.h"
#include "app/src/library/library_service.h"

namespace zv::commands {

// The answer is the id of the queued job; the analysis and mixes are fetched later through the
// read commands below.
void cmd_karaoke_start(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  ZV_ARG(language, arg_opt_string(call.args(), "language"));
  call.answer(karaoke::karaoke_start(ctx.jobs, ctx.library, ctx.karaoke, file_id, std::move(language)),
              [](std::int64_t id) { return JsonValue(id); });
}

void cmd_karaoke_analysis(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  // Prepared results are looked up by the file's sha256, not by its library id, so the id is
  // resolved first. An id the library cannot resolve fails here, before the karaoke data is read.
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  const auto analysis = karaoke::karaoke_read_analysis(ctx.karaoke, file.value().sha256);
  // No prepared analysis is a normal answer, null, which lets the page tell "not ready" from a
  // failure. The two mixes differ: when they cannot be read, the call fails.
  if (!analysis) return call.ok_null();
  // The analysis is already serialized, so ok_text sends it unchanged; ok would need a JsonValue.
  call.ok_text(karaoke::analysis_serialize(*analysis));
}

void cmd_karaoke_instrumental(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  auto bytes = karaoke::karaoke_read_instrumental(ctx.karaoke, file.value().sha256);
  if (!bytes.ok()) return call.fail(bytes.error());
  // Moving out of the result hands over the WAV buffer without copying it.
  call.ok_bytes(std::move(bytes).value());
}

void cmd_karaoke_vocals(KaraokeContext& ctx, Call& call) {
  ZV_ARG(file_id, arg_i64(call.args(), "fileId"));
  // Follows the same steps as the instrumental and differs only in the mix it reads, so a change
  // to the lookup belongs in both.
  auto file = library_file_summary(ctx.library, file_id);
  if (!file.ok()) return call.fail(file.error());
  auto bytes = karaoke::karaoke_read_vocals(ctx.karaoke, file.value().sha256);
  if (!bytes.ok()) return call.fail(bytes.error());
  call.ok_bytes(std::move(bytes).value());
}

}  // namespace zv::commands
