// grid_refine.h: the grid refinement. The three luma offset grids that the
// luma map stage left (thumbnail size, dense, W per row, signed 16-bit,
// 256 = no change) are filtered along each frame's own edges, kept
// unfiltered where filtering would blur ghosts or fine texture, smoothed in
// bright bluish and flat textured areas; the darkest frame's grid is also
// written as a local linear model of its luma (darkOffsetSlope Q10, i16,
// and darkOffsetIntercept Q10, i32, both W x H with pitch W); the ghost
// weights are normalised and the thumbnails' adjusted luma is fused into
// the work image. The main path then fills the ghost cell grids with the
// cell means of the normalised weights and, for RAW frames, turns the
// offset grids into the Q7 gains the RAW merge applies.
//
// When status is set the frames cannot be merged: the fallback keeps one
// frame (the brightest, or the reference when the brightest is mostly
// bright) with neutral grids and no displacement, and clears status.
//
// W, H, P: width, height and luma pitch of thumbnails[0], shared by all
// thumbnails; the ghost weights (i16, 256 = full) have H rows of P values.
#ifndef FUSION_GRID_REFINE_H_
#define FUSION_GRID_REFINE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// The refinement. 0; HDR_ERR_NOMEM with nothing changed when a buffer it
// reads is missing or does not fit the thumbnails. Fallback: 0 with status
// still set and nothing changed when ghostGrid0 is missing; the Bayer
// reduction's HDR_ERR_NOMEM or the copy's code when the kept frame's
// thumbnail cannot be made again (status then stays set). Main path:
// HDR_ERR_NOMEM before any grid changes when the scratch image, the
// four-plane block or the model block cannot be had; the guided filters'
// own codes (HDR_ERR_NOMEM, HDR_ERR_THREAD); HDR_ERR_NOMEM from the last
// smoothing of the reference grid (its two images or a box mean: the
// weights are then not normalised and the work image not fused). Other
// memory failures skip the step concerned. Every working buffer is freed on
// every path; the model block stays in the engine (fusReleaseOffsetModel).
int32_t fusRefineGrids(CvxMemHandle mem, HdrEngine* engine);

// The fused luma of the work image from the three thumbnails' adjusted luma
// (levelCurves[0] and [1] for the reference and the darkest frame, the
// identity for the brightest; the identity for all in RAW mode) plus their
// grid offsets, weighted by the ghost weights: with q = reciprocalLut[wR +
// wD + wB] (0 for a sum outside the table), clamp((q wD vD + q wR vR + q wB
// vB) >> 15, 0, 255). 0; HDR_ERR_NOMEM when an input is missing.
int32_t fusFuseLumaWorking(CvxMemHandle mem, HdrEngine* engine);

// Single-frame weights on width x height contiguous values of each plane:
// mode 0 sets a to 255, mode 1 b, any other mode c; the other two planes
// become 0. Nothing happens when a is null. 0.
int32_t fusSelectFrameWeights16(uint16_t* a, uint16_t* b, uint16_t* c, int32_t width,
                                int32_t height, int32_t mode);
int32_t fusSelectFrameWeights8(uint8_t* a, uint8_t* b, uint8_t* c, int32_t width, int32_t height,
                               int32_t mode);

// Blends refGrid into refCopy where the reference or the brightest frame
// holds most of the weight (a band around those areas), by the copy's own
// smoothed gradient, and brightGrid into brightCopy everywhere by its
// gradient: e = min(G, 64), copy = ((64 - e) copy + e grid + 32) >> 6. Grid
// planes have pitch width, weight planes weightPitch (elements). 0, or
// HDR_ERR_NOMEM for a missing plane or a side below 1, or when one of its
// five images or a box mean's table cannot be had (nothing changed when an
// image is missing; the brightest copy is never left half blended).
int32_t fusGridGradientBlend(CvxMemHandle mem, int16_t* refCopy, const int16_t* refGrid,
                             int16_t* brightCopy, const int16_t* brightGrid,
                             const int16_t* weightRef, const int16_t* weightBright, int32_t width,
                             int32_t height, int32_t weightPitch);

// Gradient map of a width x height i16 plane (pitch width) into out (pitch
// outPitch): min(255, |p - left| + |p - right| + |p - up| + |up - down|),
// neighbours clamped into the plane; the last term compares the samples
// above and below each other.
void fusGradientMap(const int16_t* plane, int32_t width, int32_t height, uint8_t* out,
                    int32_t outPitch);

// One pixel's weight normalisation: wD and wB clamped to 0..256; when wR +
// wB > 256 all three become 256 w / s rounded (s their sum); when s is 0,
// wR = 255.
void fusNormaliseWeights(int32_t* wR, int32_t* wD, int32_t* wB);

// The Q7 gain (128 = 1.0) of a RAW offset grid node g at thumbnail luma y:
// the ratio of black-free linear values after and before the offset,
// 128 max(L(y') - 256, 0) / (L(y) - 256) truncated, y' = clamp(y + g - 256,
// 0, 255), L = linearLut (8-bit code to 12-bit linear; 256 is the black
// pedestal the Bayer reduction leaves in the thumbnails); 128 where L(y) <=
// 256; held to 0..32767.
uint16_t fusRawGain(int32_t g, int32_t y, const uint16_t* linearLut);

// Frees the model block at darkOffsetSlope and nulls both model pointers.
void fusReleaseOffsetModel(CvxMemHandle mem, HdrEngine* engine);

#endif  // FUSION_GRID_REFINE_H_
