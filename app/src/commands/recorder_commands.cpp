// Recorder bodies: each decodes its arguments in order and calls the recorder area, which calls the
// recorder slot, the player and the project service one after another.
#include "app/src/commands/recorder_commands.h"

#include "app/src/commands/call.h"
#include "app/src/player/player.h"
#include "app/src/project/project_view.h"
#include "app/src/recorder/recorder_args.h"
#include "app/src/recorder/recorder_capture.h"
#include "app/src/recorder/recorder_slot.h"
#include "app/src/recorder/take_start.h"
#include "app/src/recorder/take_tracks.h"
#include "app/src/settings/settings.h"

namespace zv::commands {

// A missing `device` is accepted and passed on as such together with the current settings. The
// emitter goes along because the recorder's thread reports to the window long after this call was
// answered.
void cmd_recorder_open(RecorderContext& ctx, Call& call) {
  ZV_ARG(device, arg_opt_string(call.args(), "device"));
  call.answer(recorder_open(ctx.recorder, *ctx.player.engine, ctx.settings.get(), device, call.emitter()),
              [](const RecorderInfo& i) {
                return recorder_info_to_json(i.device, i.sample_rate, i.channels, i.output_rate);
              });
}

// Takes the full list of armed tracks, decoded by the same function as for a start, and answers
// the resulting boolean as it is.
void cmd_recorder_monitor(RecorderContext& ctx, Call& call) {
  ZV_ARG(tracks, arg_required<std::vector<ArmedTrack>>(call.args(), "tracks", armed_tracks_from_json));
  ZV_ARG(gain_db, arg_f32(call.args(), "gainDb"));
  call.answer(recorder_monitor_apply(ctx.recorder, *ctx.player.engine, tracks, gain_db),
              [](bool on) { return JsonValue(on); });
}

// Needs the player and the project service besides the slot, since the take runs against the open
// project. Success carries no value.
void cmd_recorder_start(RecorderContext& ctx, Call& call) {
  ZV_ARG(tracks, arg_required<std::vector<ArmedTrack>>(call.args(), "tracks", armed_tracks_from_json));
  ZV_ARG(offset_ms, arg_f64(call.args(), "offsetMs"));
  ZV_ARG(click, arg_required<RecordClick>(call.args(), "click", record_click_from_json));
  call.answer(recorder_start(ctx.recorder, ctx.player, ctx.projects, tracks, offset_ms, click));
}

// Answers the project view, because the finished takes have become tracks of the document.
void cmd_recorder_stop(RecorderContext& ctx, Call& call) {
  call.answer(recorder_stop(ctx.recorder, ctx.player, ctx.projects, ctx.library), project_view_json);
}

void cmd_project_recover_takes(RecorderContext& ctx, Call& call) {
  ZV_ARG(accept, arg_bool(call.args(), "accept"));
  call.answer(recorder_recover_takes(ctx.projects, ctx.player, ctx.library, accept), project_view_json);
}

// The engine is passed as a plain pointer, where opening dereferences it. No result comes back
// from the close, so the answer is null whatever state the slot was in.
void cmd_recorder_close(RecorderContext& ctx, Call& call) {
  recorder_close(ctx.recorder, ctx.player.engine.get());
  call.ok_null();
}

}  // namespace zv::commands
