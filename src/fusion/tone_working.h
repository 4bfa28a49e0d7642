// tone_working.h: the working-resolution tone step. It tone-maps the luma of
// the work image in place: each pixel's linear value times the detail gain
// of its tone index (baseLayer, detailGainLut), through outputLut12, rolled
// off toward the untoned value in the highlights; then it pulls faces that
// came out brighter than in the reference back, or, without faces, re-tones
// the highlights taken from the brightest frame with a weaker gain table.
#ifndef FUSION_TONE_WORKING_H_
#define FUSION_TONE_WORKING_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// Writes the 8-bit toned luma into plane 0 of workImage (w x h). With
// g = detailGainLut[index], L the linear value and t = outputLut12[min((g L)
// >> 10, 4095)]:
// - RAW (v the 10-bit value of planes 0 and 1, q = (v + 2) >> 2, L =
//   linearLut10[v]): t, or min((t (256 - q) + q (q - 192) + 32) >> 6, 255)
//   when g < 1024 and q > 192. Nothing else follows.
// - YUV (p the workImage16 sample, at most 1023, q = p >> 2, L =
//   linearLut10[p]): t up to q = 96, else ((256 - q) t + q (q - 96) + 80) /
//   160. With a face mask and faceOnReference 1, when the toned faces are on
//   average more than 2 levels brighter than the reference's, the softened
//   mask m blends them toward p >> 2 as ((256 - m) value + m (p >> 2)) >> 8.
//   Without one, inside the softened highlight mask (reference luma, or the
//   brightest in mode 1024, above 63 where ghostWeightBright exceeds 128) the
//   value moves toward the toned value of the table of strength - 5.
// 0; HDR_ERR_NOMEM when detailGainLut or another input is missing or a work
// buffer (face blend mask, highlight mask, second table, a box mean's
// table) cannot be had; what was taken is released first.
int32_t tmApplyToneWorking(CvxMemHandle mem, HdrEngine* e);

#endif  // FUSION_TONE_WORKING_H_
