// detail_pair.h: the detail pass of the two-frame road. It turns the
// tone-mapped fused luma (10-bit, in fusedLuma) into the 8-bit luma of fused
// with a base-detail gain: the log-domain tone index of every sample against
// an edge-preserving base layer selects a gain from the detail-gain table.
// Where bright reference highlights meet deep shadows of the dark frame,
// negative details are removed and small positive ones weakened, and around
// the faces' borders a weaker gain is blended in.
#ifndef ALTENGINE_DETAIL_PAIR_H_
#define ALTENGINE_DETAIL_PAIR_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "platform/corvex.h"

// The detail value d under the highlight-shadow mask m (0 .. 255):
// d' = d from 1024 on, (d d) >> 10 for 0 < d < 1024 and 0 for d <= 0; the
// result is (d' m + d (256 - m) + 128) >> 8 (an arithmetic shift).
int32_t altDetailUnderMask(int32_t d, int32_t m);

// The 8-bit luma of a 10-bit tone-mapped sample s (0 .. 1023) under the
// gain g (1024 = 1.0): o = outputLut12[min((g linearLut10[s]) >> 10, 4095)];
// with a gain below 1024 and t = s >> 2 above 192 the highlights roll off to
// (o (256 - t) + t (t - 192) + 32) >> 6, at most 255.
uint8_t altDetailLuma(int32_t s, uint32_t g, const uint16_t* linearLut10,
                      const uint8_t* outputLut12);

// The detail pass, with W x H the size of fusedLuma (samples read as i16,
// limited to 0 .. 1023):
// - D = the base-detail filter's tone index of linearLut10 of the samples;
// - M3 = (reference work luma >= 250, and dark work luma <= 16, each eroded
//   by 1 and dilated by 8) dilated by 16 and box-smoothed (radius 8, twice
//   the mean); D = altDetailUnderMask(D, M3);
// - Y of fused = altDetailLuma under the gain table of params.strength;
// - R = the 8-pixel inner rim of pairMaskB, dilated by 8 and box-smoothed
//   (radius 16, the mean); Y = (R o' + Y (256 - R) + 128) >> 8 with o' the
//   luma under the table of max(strength, 15) - 15 (without the roll-off).
// 0; 2 for a bad role, a missing table, or an image missing or of another
// size than fusedLuma (a GRAY16 plane); 4 when a buffer cannot be had; or
// the filter's or a box mean's code. Every buffer taken is freed, and on any
// failure fused is unchanged.
// The base-detail filter's tone index of every sample of a 10-bit luma
// plane (GRAY16, codes limited to 0..1023) into detail (w x h, packed), the
// filter working on linearLut10 of the codes. 0, 4, or the filter's result.
int32_t altDetailIndices(CvxMemHandle mem, const PlanarImage* luma, const uint16_t* linearLut10,
                         uint16_t* detail);

int32_t altDetailPassPair(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_DETAIL_PAIR_H_
