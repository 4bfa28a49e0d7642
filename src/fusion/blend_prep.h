// blend_prep.h: preparation of the final blend, after the grid refinement
// and before the chroma fusion: the blend, processing and crop rectangles,
// the displacement grids in the form the row drivers evaluate, the blend
// tables, the block-map passes, the weight and mask grids, the planes that
// receive the result and the row buffers of the eight band threads; and,
// after the chroma fusion, the grid finalisation with its row blocks.
//
// Every band buffer, table, step array and the mask grid is made anew on
// every call (the previous one freed first) from the engine's memory handle
// and released by fusReleaseBlendBuffers at the end of the call.
#ifndef FUSION_BLEND_PREP_H_
#define FUSION_BLEND_PREP_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Sections of the blend tables (HDR_BLEND_LUT_ENTRIES u16 each): the
// darkest, brightest and reference frames' luma maps of 256 entries, a
// weight factor per luma value, and from kFusLutNormaliser on 32768 / n for
// a sum of weights n.
constexpr int32_t kFusLutDarkMap = 0;
constexpr int32_t kFusLutBrightMap = 256;
constexpr int32_t kFusLutRefMap = 512;
constexpr int32_t kFusLutWeightFactor = 768;
constexpr int32_t kFusLutNormaliser = 1024;

// The stage: fusValidRect into blendRect, fusAllocBandBuffers, then every
// band's kernelScratch (1024 everywhere, unity at the coarse tables' 4x
// scale) and refLumaRow. frames[0] gives the size; out[refIndex] receives
// the result; cb and user are not used. 0, or HDR_ERR_NOMEM at the first
// failure (what was made stays for fusReleaseBlendBuffers).
int32_t fusBlendPrepStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                          int32_t count, PlanarImage out[], int32_t outIndex, ProgressCallback cb,
                          void* user);

// The rectangles of a width x height frame set: blendRect = {0, 0, W & ~7,
// H & ~1}; processRect the common valid area of the frames of the first
// count displacement slots ({x, y, width & ~7, height & ~1} after rounding
// left and top up and right and bottom down to even values); cropRect
// {top, left, bottom, right} that area (RAW: the registration's crop
// narrowed to multiples of 16, the whole frame where registration set none).
// With status set, or when the common area is empty, every rectangle is the
// whole frame. Reads the displacement nodes in whole pixels (before
// fusPrepareBlend scales them), each held to +-(W + H). 0.
int32_t fusValidRect(HdrEngine* engine, const int32_t frameOffsets[][2], int32_t count,
                     int32_t width, int32_t height, int32_t blendRect[4]);

// fusPrepareBlend with the engine's frame count and frame width, then the
// buffers of bands 1..7. 0 or HDR_ERR_NOMEM.
int32_t fusAllocBandBuffers(CvxMemHandle mem, HdrEngine* engine, PlanarImage out[],
                            int32_t outIndex, const int32_t blendRect[4],
                            const int32_t frameOffsets[][2]);

// Band 0's buffers, the two tables (blendLutCoarse: the frames' curves at
// linearLut8, shifted by blendShift, the weight factors and normaliser;
// blendLut, in grid mode only: 4 x linearLut8 at 256..511, its last value
// at 512..767, the same weight factors and normaliser; zero elsewhere),
// the displacement steps (grids offset by
// frameOffsets of their slot, held to +-(W + H), scaled to 1/256 pixel), the
// block-map passes, the exclusion mask, the weight grids from the ghost
// grids, bandWidth, blendOut and blendFormat. HDR_ERR_NOMEM when a table,
// map or grid it reads is missing or an allocation fails.
int32_t fusPrepareBlend(CvxMemHandle mem, HdrEngine* engine, int32_t count, PlanarImage out[],
                        int32_t outIndex, int32_t width, const int32_t blendRect[4],
                        const int32_t frameOffsets[][2]);

// After the chroma fusion: pads every working-size grid (the three luma
// offset grids, the darkest frame's gain and bias grids when the gain grid
// exists, the six chroma grids) in place with a one-node replicated border
// to (offsetGridWidth + 2) x (offsetGridHeight + 2), then makes each band's
// zeroed row block of 28 (bandWidth + 64) bytes and its eleven rows. 0, or
// HDR_ERR_NOMEM when the scratch block or a row block cannot be allocated.
int32_t fusFinalizeGrids(CvxMemHandle mem, HdrEngine* engine);

// Frees everything the two functions above made and clears the pointers
// into it (blendOut too). The displacement grids stay for their owner.
void fusReleaseBlendBuffers(CvxMemHandle mem, HdrEngine* engine);

#endif  // FUSION_BLEND_PREP_H_
