// band_render.h: the row loop and row drivers that every YUV band renderer
// shares. For every row of its band the loop expands the planning data into
// the band's row buffers, picks a row driver by which non-reference frames
// carry weight in the row, and the driver walks spans of equal weighted
// frames, cuts them into chunks at the displacement node columns
// 256 k + 128, fetches each weighted frame's chunk through its displacement
// and runs the kernel of the span's frame set, which writes the blended,
// tone-mapped chunk over the frame in blendOut.
//
// A family (FusFamily) says what differs between the renderers: the frame
// layout (planes, chroma rows and columns), where grid mode takes its
// weights and how often (NV12/NV21: the working-size weight maps every
// second row; the others: the 32-pixel grids every fourth row, as coarse
// mode does), how the darkest frame's fetched luma is re-mapped, the fetch
// member, the coarse-mode attenuation and the kernel set.
//
// Grid mode (gridsReady 1, the pipeline's mode) expands the reference luma
// offsets every row and the reference chroma offsets every fourth row; the
// other frames' offset rows (and chroma rows every fourth row) per fetched
// chunk. Coarse mode expands the weights, mask and block-map rows every
// fourth row and attenuates them (attenuate.h). A frame whose displacement
// slot has no usable grid gets no weight. The renderers allocate nothing:
// their buffers were made for their band by the blend preparation and the
// grid finalisation.
#ifndef FUSION_BAND_RENDER_H_
#define FUSION_BAND_RENDER_H_

#include <stdint.h>

#include "engine/engine.h"
#include "fusion/row_kernels.h"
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

// What the row drivers read for one image row. Planes by role (FusRole):
// luma (packed 4:2:2: the packed plane), chroma (semi-planar pairs, or U)
// and chroma2 (V of planar 4:2:0), each with its pitch.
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
  int32_t chroma2Pitch;
  const uint8_t* luma[3];
  const uint8_t* chroma[3];
  const uint8_t* chroma2[3];
  FusSlotGrid slots[2];  // darkest, brightest
  FusKernelRows kernel;  // this row's kernel rows
};

// The darkest frame's input rows of a coarse-mode row, moved back by the
// first frame offset, and what the attenuation damps.
struct FusAttenuateRows {
  const uint8_t* darkLuma;
  const uint8_t* darkChroma;
  const uint8_t* darkChroma2;
  uint16_t* coarse[4];  // block-map rows of planes 3, 5, 8, 9
  bool refreshed;       // the plane 8 and 9 rows were expanded on this row
  int32_t width;
};

// A frame's whole-pixel or sub-pixel fetch of columns x .. xe - 1 of the
// row into place (1/65536-pixel displacement and its step per group).
using FusFetchFn = void (*)(const FusBandRow* r, int32_t role, bool whole, int32_t dx, int32_t dy,
                            int32_t sx, int32_t sy, int32_t x, int32_t xe, int16_t* place);

struct FusFamily {
  // Layout: planes per frame (1 packed, 2 semi-planar, 3 planar), bytes of
  // a pixel's luma in plane 0 (2 packed), chroma row of image row r
  // (r >> chromaRowShift) and chroma column of pixel c (c >> chromaColShift).
  int32_t planes;
  int32_t lumaBytes;
  int32_t chromaRowShift;
  int32_t chromaColShift;
  // NV12/NV21: grid mode weights from the working-size maps every second
  // row, the reference luma through refLumaLut, the other frames' chroma
  // rows cleared every fourth row, the darkest frame's offsets from its
  // gain and bias rows, a pair's first byte V unless the format is NV12,
  // and no row hook.
  bool nv420;
  FusKernel grid[4];  // by span state: 0 reference, 1 darkest, 2 brightest, 3 both
  FusKernel coarse[4];
  FusKernel gridDarkEngine2;  // the two-frame driver's darkest kernel in mode 256, or null
  FusFetchFn fetch;
  // Coarse mode: the family's attenuation of row r.
  void (*attenuate)(const FusBandRow* r, const FusAttenuateRows& rows);
  // The family's named drivers.
  void (*three)(const FusBandRow* row);
  void (*two)(const FusBandRow* row, int32_t present);
  void (*ref)(const FusBandRow* row);
};

// Frame planes by frame index (0 to 2) of a call: plane[0] luma (or the
// packed plane), plane[1] chroma or U, plane[2] V, each with its pitch; a
// family reads the first FusFamily::planes of them.
struct FusFramePlanes {
  uint8_t* const* plane[3];
  int32_t pitch[3];
};

// The row loop of a family over rows firstRow .. endRow - 1 of the band
// (endRow read before every row). Band 0 calls cb(progress + 75 (r -
// firstRow) / (endRow - firstRow), 0, user) before every row r that is a
// multiple of 32. 0; HDR_ERR_NOMEM when a buffer, grid, map, table or plane
// it needs is missing or the frame is wider than the band buffers, before
// any row is written; HDR_CANCELLED when the callback returned 6 (the rows
// before stay written). frameOffsets (the first entry) is read in coarse
// mode only.
int32_t fusRenderBandRows(const FusFamily& family, const BandRange* band, HdrEngine* engine,
                          const FusFramePlanes& planes, int32_t width, int32_t height,
                          const int32_t blendRect[4], const int32_t frameOffsets[],
                          ProgressCallback cb, void* user);

// The shared drivers. Three: both other frames weighted somewhere in the
// row, their span lists merged. Two: one frame present (1 the darkest, 0 the
// brightest), its spans. Ref: the reference alone, one kernel over the row.
void fusBandRowsThree(const FusFamily& family, const FusBandRow* row);
void fusBandRowsTwo(const FusFamily& family, const FusBandRow* row, int32_t present);
void fusBandRowsRef(const FusFamily& family, const FusBandRow* row);

// Coarse rows of a row's band buffers (0..3: planes 3, 5, 8, 9).
uint16_t* fusCoarseRow(const FusBandRow* r, int32_t k);

// Per-row hook of the planar 4:2:0, NV16, packed 4:2:2 and RAW renderers,
// called after a row's expansions and before its driver; does nothing.
void fusRowHook(const BandRange* band, const HdrEngine* engine, int32_t row, int32_t x0, int32_t x1,
                const uint8_t* luma, const uint8_t* chroma, uint8_t* outLuma, uint8_t* outChroma,
                void* user);

#endif  // FUSION_BAND_RENDER_H_
