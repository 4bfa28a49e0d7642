// mask_view.h: the main engine's mask-plane operations (OR, clear, copy,
// opening, closing, labelling) applied to the alternative engine's pixel
// masks and block planes.
#ifndef ALTENGINE_MASK_VIEW_H_
#define ALTENGINE_MASK_VIEW_H_

#include <stdint.h>

#include "align/ghost_planes.h"
#include "image/image.h"

// Plane 0 of a mask image.
inline GstMask altMask(const PlanarImage* img) { return GstMask{img->plane[0], img->pitch[0]}; }

// A block plane of bw cells a row; read-only uses only read through it.
inline GstMask altCells(const uint8_t* cells, int32_t bw) {
  return GstMask{const_cast<uint8_t*>(cells), bw};
}

#endif  // ALTENGINE_MASK_VIEW_H_
