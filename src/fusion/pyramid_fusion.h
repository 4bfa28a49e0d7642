// pyramid_fusion.h: fusion of three differently exposed 8-bit planes under
// three 8-bit weight maps by 16-bit Laplacian pyramids (Gaussian pyramids of
// the weights), back to 8 bits with a 1 % stretch or to a tone-mapped 12-bit
// plane, and the single-level 8-bit blend.
//
// Inputs a, b, c and the weights wa, wb, wc share width, height and pitch in
// bytes (the weights are read with the images' pitch). Level 0 holds every
// value times 16 and uses the input pitch in samples; level k is
// ((w + 1) >> 1) x ((h + 1) >> 1) of level k - 1 with a pitch equal to its
// width. The fused level 0 is measured in 8-bit levels as (v + 8) >> 4. The
// pyramid buffers come from the memory handle, the histogram and the two
// 4096-entry tables of the tone output from the heap; all are freed before
// a driver returns.
//
// Every driver returns 0; HDR_ERR_PARAM for a null plane or a side below 1;
// HDR_ERR_NOMEM when a pyramid buffer, the histogram, a copy or the contrast
// table cannot be had, with dst untouched. Without its gamma table the tone
// output works as if there were none.
#ifndef FUSION_PYRAMID_FUSION_H_
#define FUSION_PYRAMID_FUSION_H_

#include <stdint.h>

#include "platform/corvex.h"

// The number of times the larger side can be replaced by (x + 1) >> 1 until
// it is 1, i.e. ceil(log2(max(width, height))); 9 for 500 x 375. A driver
// uses at least one level.
int32_t fusPyramidLevels(int32_t width, int32_t height);

// Laplacian fusion with the blend on eight row bands at every level, then
// dst = clamp(((v - lo) x 255) / (hi - lo), 0, 255), where hi (at least 255)
// is the largest value with more than 1 % of the samples at or above it and
// lo (at most 0) the smallest with more than 1 % at or below it. levels: 1
// gives one level, below 1 the full depth L, 2 or more L - levels (at least
// one). dst has the inputs' pitch; weightPitch is not used.
int32_t fusPyramidFuse12(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                         uint8_t* dst, int32_t width, int32_t height, int32_t pitch,
                         const uint8_t* wa, const uint8_t* wb, const uint8_t* wc,
                         int32_t weightPitch, int32_t levels);

// The output stage of fusPyramidFuse12 on a fused level 0 (pitch in
// samples) into dst (dstPitch bytes a row). 0; HDR_ERR_PARAM for a null
// plane or a side below 1; HDR_ERR_NOMEM when the histogram cannot be had
// (dst untouched).
int32_t fusFusedToU8(const int16_t* fused, int32_t fusedPitch, int32_t width, int32_t height,
                     uint8_t* dst, int32_t dstPitch);

// The levels that the tone output derives from the histogram of the fused
// values v - minV (minV..maxV) of count samples, with the mode words m3..m6
// (null: all 0): median (when m4 > 0), the clip points lo and hi as the
// output maps them, the dark clip lo1, the shadow term and gamma (1 when
// there is no gamma table; it may be NaN, which also means none).
struct FusToneLevels {
  int32_t median;
  int32_t lo1;
  int32_t lo;
  int32_t hi;
  float shadow;
  float gamma;
};
void fusToneLevels(const uint32_t* hist, int32_t minV, int32_t maxV, int64_t count,
                   const int32_t* modeWords, FusToneLevels* out);

// gamma = 1 + 0.01 x m4 x (e + shadow - 1) with e = ln((median - lo) /
// (hi - lo)) / ln(0.45) limited to 0.8..1.2 (NaN passes the limit), the
// division in floating point; single precision except the product with 0.01.
float fusToneGamma(int32_t median, int32_t lo, int32_t hi, float shadow, int32_t m4);

// The 4096-entry gamma table of gamma: tmGammaTableSmooth(gamma) above
// 1.00001, tmGammaTable(1 / gamma) below 0.99999, else (and for NaN) the
// identity.
void fusToneGammaTable(uint16_t table[4096], float gamma);

// The same fusion (eight bands at the top level and level 0 only), then per
// sample q = clamp(((O - lo16) x 4095) / R, 0, 4095) with lo16 = min(16 lo,
// 256) and R = max(16 hi, 4095) - lo16, and dst = C[G[q]] (C[q] without a
// gamma table G), C the contrast table i -/+ trunc((1024 - |i - 1024 or
// 3072|) x 0.005 m6). dst rows are dstPitch bytes apart (even). modeWords:
// the engine's four mode words, null for all 0.
int32_t fusPyramidFuseTone(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                           uint16_t* dst, int32_t dstPitch, int32_t width, int32_t height,
                           int32_t pitch, const uint8_t* wa, const uint8_t* wb, const uint8_t* wc,
                           const int32_t* modeWords);

// The output stage of fusPyramidFuseTone on a fused level 0 (pitch in
// samples). Results as fusFusedToU8, also for the contrast table.
int32_t fusFusedToTone(const int16_t* fused, int32_t fusedPitch, int32_t width, int32_t height,
                       uint16_t* dst, int32_t dstPitch, const int32_t* modeWords);

// fusBlend3U8 of copies of a, b and c (pitch x height bytes each) into dst,
// which may be one of them.
int32_t fusPyramidFuse8(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                        uint8_t* dst, int32_t width, int32_t height, int32_t pitch,
                        const uint8_t* wa, const uint8_t* wb, const uint8_t* wc);

#endif  // FUSION_PYRAMID_FUSION_H_
