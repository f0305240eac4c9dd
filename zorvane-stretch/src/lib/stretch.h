/* The time-stretch processor's C interface: one opaque instance per stream, interleaved f32 audio with
 * the instance's channel count as stride, frame counts as signed 32-bit. Not thread-safe per instance.
 * Calls that can fail return 0 on success and -1 on failure; a failed process call still writes its
 * output frames (as silence), so a caller that goes on never reads stale memory. */
#ifndef ZORVANE_STRETCH_STRETCH_H
#define ZORVANE_STRETCH_STRETCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZvStretch ZvStretch;

/* Block length trunc(rate x 0.12) frames, interval trunc(rate x 0.03). Null when the instance cannot be
 * made (no memory, no channels, a rate below 1 Hz or not finite). */
ZvStretch* stretch_new(uint32_t channels, float sample_rate);
void stretch_free(ZvStretch* s); /* null is accepted */

/* Constant for the instance's life. Input latency is 0: the processor's start padding is fed internally.
 * Output latency: output frame L + k carries input frame k after a reset or a seek. */
int32_t stretch_input_latency(const ZvStretch* s);
int32_t stretch_output_latency(const ZvStretch* s);

/* Reads input_frames and writes exactly output_frames; the ratio of the two is the time ratio. */
int32_t stretch_process(ZvStretch* s, const float* input, int32_t input_frames, float* output,
                        int32_t output_frames);

/* Clears all history. */
int32_t stretch_reset(ZvStretch* s);

/* Resets, then takes the input as history at the playback rate (2.0 plays twice as fast), with no
 * output: the next process call's first input frame comes out at output frame L. */
int32_t stretch_seek(ZvStretch* s, const float* input, int32_t input_frames, double playback_rate);

/* Transpose factor 2^(semitones / 12), from the next process call. */
int32_t stretch_set_transpose_semitones(ZvStretch* s, float semitones);

#ifdef __cplusplus
}
#endif

#endif
