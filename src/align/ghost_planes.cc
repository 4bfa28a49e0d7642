// ghost_planes.cc: mask plane operations of ghost detection. The graph cut of
// two planes, small-blob removal and the mask intersection are the shared
// mask tools with this stage's size and error code.
#include "align/ghost_planes.h"

#include "align/ghost.h"
#include "image/image.h"
#include "image/mask_ops.h"
#include "image/morphology.h"
#include "image/upscale.h"
#include "vantrel_hdr.h"

namespace {

inline uint8_t* rowOf(GstMask m, int32_t y) { return m.data + ptrdiff_t(y) * m.pitch; }

// Up-sampling factor of the cell grid: one cell per 4 x 4 thumbnail pixels.
constexpr int32_t kCellShift = 2;
// Components below this area are removed box-wise by gstRemoveSmallBlobs.
constexpr int32_t kSmallBlobArea = 9;
// Labeller capacity of every ghost-detection labelling.
constexpr int32_t kGhostLabels = 256;

}  // namespace

void gstMaskOr(GstMask dst, GstMask src, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = rowOf(dst, y);
    const uint8_t* s = rowOf(src, y);
    for (int32_t x = 0; x < width; ++x) d[x] = (d[x] | s[x]) != 0 ? 255 : 0;
  }
}

void gstMaskClear(GstMask dst, GstMask src, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = rowOf(dst, y);
    const uint8_t* s = rowOf(src, y);
    for (int32_t x = 0; x < width; ++x) d[x] = s[x] != 0 ? 0 : d[x];
  }
}

void gstMaskCopy(GstMask dst, GstMask src, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = rowOf(dst, y);
    const uint8_t* s = rowOf(src, y);
    for (int32_t x = 0; x < width; ++x) d[x] = s[x] != 0 ? 255 : 0;
  }
}

void gstMaskFill(GstMask dst, int32_t width, int32_t height, uint8_t value) {
  for (int32_t y = 0; y < height; ++y) CvxMemSet(rowOf(dst, y), value, size_t(width));
}

int64_t gstMaskCount(GstMask m, int32_t width, int32_t height) {
  int64_t n = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* r = rowOf(m, y);
    for (int32_t x = 0; x < width; ++x) n += r[x] != 0 ? 1 : 0;
  }
  return n;
}

void gstMaskOpen(GstMask m, int32_t width, int32_t height, int32_t radius) {
  mskErode(m.data, m.pitch, width, height, radius);
  mskDilate(m.data, m.pitch, width, height, radius);
}

void gstMaskClose(GstMask m, int32_t width, int32_t height, int32_t dilate, int32_t erode) {
  mskDilate(m.data, m.pitch, width, height, dilate);
  mskErode(m.data, m.pitch, width, height, erode);
}

// The enlarger reads source rows and columns up to the last the destination
// needs; with the source held to cp - 1 x rp - 1 cells from (1, 1) it stays
// inside the plane whatever the sizes, and gives the same samples wherever
// the thumbnail fits the grid.
void gstUpsampleCells(const uint8_t* cells, int32_t cp, int32_t rp, GstMask dst, int32_t width,
                      int32_t height) {
  if (cp < 2 || rp < 2) return;
  imgUpscaleU8(dst.data, width, height, dst.pitch, cells + cp + 1, cp - 1, rp - 1, cp, nullptr,
               kCellShift);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = rowOf(dst, y);
    for (int32_t x = 0; x < width; ++x) d[x] = d[x] != 0 ? 255 : 0;
  }
}

int32_t gstLabelerCreate(CvxMemHandle mem, Labeler* lab, int32_t width, int32_t height,
                         int32_t pitch) {
  return mskLabelerCreate(mem, lab, 0, 0, width, height, pitch, height, kGhostLabels) == HDR_OK
             ? HDR_OK
             : HDR_ERR_NOMEM;
}

int32_t gstLabel8(CvxMemHandle mem, Labeler* lab, const uint8_t* mask) {
  return mskLabel(mem, lab, mask, 8, 255, 1);
}

void gstRemoveSmallBlobs(Labeler* lab, const int32_t* count, uint8_t* mask, int32_t pitch) {
  if (count == nullptr) return;
  mskClearSmallBoxes(lab, *count, mask, pitch, kSmallBlobArea);
}

int32_t gstMaskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch,
                   const uint8_t* src, int32_t srcPitch) {
  mskAnd(dst, width, height, dstPitch, src, srcPitch);
  return 0;
}

// Ghost detection treats every failure of the cut as one of memory.
int32_t gstGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* bound, int32_t width, int32_t height,
                          int32_t pitch) {
  return mskGraphCutPlanes(mem, a, b, plane, bound, width, height, pitch) == HDR_OK
             ? HDR_OK
             : HDR_ERR_NOMEM;
}
