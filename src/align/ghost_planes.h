// ghost_planes.h: mask plane operations shared by the ghost-detection steps.
// Masks hold 0 or 255; as input every non-zero byte counts as set. Each
// operation works on width x height pixels of planes with their own pitches.
#ifndef ALIGN_GHOST_PLANES_H_
#define ALIGN_GHOST_PLANES_H_

#include <stddef.h>
#include <stdint.h>

#include "align/ghost.h"
#include "engine/engine.h"
#include "image/components.h"
#include "image/image.h"
#include "platform/corvex.h"

// A mask window: pixel (x, y) is data[y * pitch + x].
struct GstMask {
  uint8_t* data;
  int32_t pitch;
};

// dst |= src.
void gstMaskOr(GstMask dst, GstMask src, int32_t width, int32_t height);
// dst cleared where src is set.
void gstMaskClear(GstMask dst, GstMask src, int32_t width, int32_t height);
// dst = src as 0 or 255.
void gstMaskCopy(GstMask dst, GstMask src, int32_t width, int32_t height);
// Every byte of the window set to value.
void gstMaskFill(GstMask dst, int32_t width, int32_t height, uint8_t value);
// Number of set pixels.
int64_t gstMaskCount(GstMask m, int32_t width, int32_t height);
// Opening (erode, then dilate) and closing (dilate, then erode) by radii.
void gstMaskOpen(GstMask m, int32_t width, int32_t height, int32_t radius);
void gstMaskClose(GstMask m, int32_t width, int32_t height, int32_t dilate, int32_t erode);

// Up-samples the inner cells of a cp x rp cell plane (from cell (1, 1)) by 4
// with the bilinear enlarger into the width x height window of dst, every
// non-zero result becoming 255.
void gstUpsampleCells(const uint8_t* cells, int32_t cp, int32_t rp, GstMask dst, int32_t width,
                      int32_t height);

// A labeller over a width x height window at the origin of a mask of the
// given pitch, capacity 256. 0 or 4.
int32_t gstLabelerCreate(CvxMemHandle mem, Labeler* lab, int32_t width, int32_t height,
                         int32_t pitch);

// Calls f(offset) for every pixel of component k (0-based) of a labelling
// with final numbers, offset = y * pitch + x in window coordinates.
template <typename F>
void gstForComponent(const Labeler& lab, int32_t k, int32_t pitch, F f) {
  const BlobRecord& b = lab.records[k];
  for (int32_t y = b.minY; y <= b.maxY; ++y) {
    const uint16_t* labels = lab.labelMap + ptrdiff_t(y) * lab.width;
    for (int32_t x = b.minX; x <= b.maxX; ++x) {
      if (labels[x] == k + 1) f(ptrdiff_t(y) * pitch + x);
    }
  }
}

// The size of a cp x rp cell plane as mskFillHoles reads it.
inline Labeler gstCellDims(int32_t cp, int32_t rp) {
  Labeler dims{};
  dims.width = cp;
  dims.height = rp;
  return dims;
}

// Labels the 255 pixels with 8-connectivity, final numbers: the component
// count, or a negative code when memory runs out.
int32_t gstLabel8(CvxMemHandle mem, Labeler* lab, const uint8_t* mask);

// Cell work planes of the candidate step: W0 to W4 and two copies in one
// block, three scratch planes in another (each zeroed, cp x rp bytes a plane).
constexpr int32_t kGstCellWork7 = 7;
constexpr int32_t kGstCellWork3 = 3;

// The common valid rectangle of the darkest and brightest frame, clamped to
// the w x h thumbnail; an empty one has right = left or bottom = top.
ImgRect gstCommonRect(const HdrEngine* e, int32_t w, int32_t h);

// The second half of the motion core: threshold passes, cells, levels,
// classification and the hysteresis growth of the candidates. diff holds P0
// to P4 (pitch w); work7 and work3 are the zeroed cell work blocks.
// 0, 4 or HDR_ERR_THREAD.
int32_t gstCandidateCells(CvxMemHandle mem, HdrEngine* e, const uint16_t* darkMap,
                          const uint16_t* refMap, const uint16_t* brightMap, int32_t cp, int32_t rp,
                          GstPlanes* planes, uint8_t* const* diff, const ImgRect& rect,
                          int32_t motionFlag, uint8_t* work7, uint8_t* work3);

#endif  // ALIGN_GHOST_PLANES_H_
