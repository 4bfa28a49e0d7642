// grid_refine_internal.h: the engine planes that the grid refinement's
// files share, and the steps they hand each other.
#ifndef FUSION_GRID_REFINE_INTERNAL_H_
#define FUSION_GRID_REFINE_INTERNAL_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// One refinement's view of the engine: W, H, P of thumbnails[0]; the
// thumbnails by role; the grids (pitch W) and ghost weights (pitch P) as
// i16; the main path's scratch image and the four copies S0..S3.
struct FusRefine {
  CvxMemHandle mem;
  HdrEngine* e;
  int32_t w, h, p;
  int64_t n;      // W x H
  int64_t plane;  // H x P
  const PlanarImage* ref;
  const PlanarImage* dark;
  const PlanarImage* bright;
  int16_t* g[3];  // reference, darkest, brightest
  int16_t* wR;
  int16_t* wD;
  int16_t* wB;
  PlanarImage* scratch;
  int16_t* S[4];

  const uint8_t* lumaRow(const PlanarImage* t, int32_t y) const {
    return t->plane[0] + int64_t(y) * t->pitch[0];
  }
  int16_t* gridRow(int16_t* grid, int32_t y) const { return grid + int64_t(y) * w; }
};

// Fills r from the engine: false when a thumbnail (YUV444P of thumbnails
// [0]'s size), the work image, a grid, a ghost weight map, the masks the
// main path reads or a table is missing.
bool fusRefineInputs(CvxMemHandle mem, HdrEngine* e, FusRefine* r);

// The fallback of a set status (see fusRefineGrids).
int32_t fusRefineFallback(CvxMemHandle mem, HdrEngine* e);

// fusNormaliseWeights on every pixel of the ghost weights.
void fusNormaliseWeightPlanes(const FusRefine& r);

// ghostGrid0..2 (reference, darkest, brightest): each inner cell the
// rounded mean of wR, wD or wB over its 4 x 4 thumbnail pixels clipped to
// the thumbnail (the last column or row when none is left), the ring
// repeating the nearest inner cell. Nothing without ghostGrid0 or on a
// grid below 3 x 3 cells.
void fusFillGhostCells(const FusRefine& r);

// Every node of the three grids becomes fusRawGain of itself at its
// frame's thumbnail luma.
void fusOffsetsToRawGains(const FusRefine& r);

#endif  // FUSION_GRID_REFINE_INTERNAL_H_
