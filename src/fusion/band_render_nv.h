// band_render_nv.h: the band renderer of NV12 and NV21 frames and its row
// drivers. For every row of its band the renderer expands the planning data
// into the band's row buffers, picks a row driver by which non-reference
// frames carry weight in the row, and the driver fetches the displaced rows
// of the darkest and the brightest frame and runs a row kernel that writes
// the blended, tone-mapped row over the frame in blendOut.
//
// Grid mode (gridsReady 1, the pipeline's mode): weights from the
// working-size weight maps (every second row), luma offsets every row,
// chroma offsets every fourth row; kernels A to E. Coarse mode: weights from
// the 32-pixel grids and block-map rows every fourth row, the attenuation
// every row; kernels F to I. A frame whose displacement slot has no usable
// grid gets no weight. The renderer allocates nothing: its buffers were made
// for its band by the blend preparation and the grid finalisation.
#ifndef FUSION_BAND_RENDER_NV_H_
#define FUSION_BAND_RENDER_NV_H_

#include <stdint.h>

#include "engine/engine.h"
#include "fusion/row_kernels_nv.h"
#include "multiexposure/band_range.h"
#include "vantrel_hdr.h"

// The displacement of one slot after the blend preparation: nodes in 1/256
// pixel and their steps to the right neighbour, cols a row.
struct FusSlotGrid {
  const int32_t* x;
  const int32_t* y;
  const int32_t* stepX;
  const int32_t* stepY;
  int32_t cols;
  bool usable;  // present and covering the blend rectangle
};

// What the row drivers read for one image row.
struct FusBandRow {
  HdrEngine* engine;
  FusBandBuffers* buffers;
  bool gridMode;
  int32_t bandTop, bandEnd;  // rows of the band
  int32_t row;
  int32_t x0, x1;               // columns of blendRect
  int32_t endX, endY;           // blendRect's right and bottom edge
  int32_t dispRow, dispFrac;    // (row + 128) >> 8 and & 255
  int32_t gridRow8, gridFrac8;  // (row + 4) >> 3 and & 7
  int32_t lumaPitch;
  int32_t chromaPitch;
  const uint8_t* luma[3];  // frame planes by role (FusRole)
  const uint8_t* chroma[3];
  FusSlotGrid slots[2];  // darkest, brightest
  FusKernelRows kernel;  // this row's kernel rows
};

// Renders rows firstRow .. endRow - 1 of the band (endRow read before every
// row). luma and chroma: planes 0 and 1 of frames 0 to 2 by frame index;
// every frame is addressed with lumaPitch and chromaPitch. Band 0 calls
// cb(progress + 75 (r - firstRow) / (endRow - firstRow), 0, user) before
// every row r that is a multiple of 32. height, ratiosQ10, frameOffsets
// (but for coarse-mode attenuation), reserved and strength are not read.
// 0; HDR_ERR_NOMEM when a buffer, grid, map or table it needs is missing or
// the frame is wider than the band buffers, before any row is written;
// HDR_CANCELLED when the callback returned 6 (the rows before stay written).
int32_t fusRenderBand80x(const BandRange* band, HdrEngine* engine, uint8_t* const luma[3],
                         int32_t width, int32_t height, int32_t lumaPitch, uint8_t* const chroma[3],
                         int32_t chromaPitch, const int32_t blendRect[4],
                         const int32_t ratiosQ10[3], const int32_t frameOffsets[],
                         ProgressCallback cb, void* user, int32_t reserved, int32_t strength);

// Row drivers. Three: both other frames weighted somewhere in the row, their
// span lists merged. Two: one frame absent (0 the darkest, 1 the
// brightest), the present frame's spans. Ref: the reference alone, one
// kernel over the row.
void fusBlendRows80xThree(const FusBandRow* row);
void fusBlendRows80xTwo(const FusBandRow* row, int32_t absent);
void fusBlendRows80xRef(const FusBandRow* row);

// Per-row hook of the other band renderers, called after a row's expansions
// and before its driver; does nothing.
void fusRowHook(const BandRange* band, const HdrEngine* engine, int32_t row, int32_t x0, int32_t x1,
                const uint8_t* luma, const uint8_t* chroma, uint8_t* outLuma, uint8_t* outChroma,
                void* user);

#endif  // FUSION_BAND_RENDER_NV_H_
