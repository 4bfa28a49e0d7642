// ghost_masks.cc: block planes, thresholds, blob growth and removal, mask
// AND and the graph cut of a mask plane.
#include "altengine/ghost_masks.h"

#include "altengine/plane_view.h"
#include "image/border.h"
#include "image/mask_ops.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

// Converts pixel masks to coarse block planes and back, thresholds difference images, and adapts
// shared mask and labelling routines to the signatures used here. Both conversions put pixel block
// (0, 0) at cell (1, 1), so they match when given the same bw and f. altThresholdDiff chains the
// work: threshold, opening, altMaskToBlocks, border, then closing of the cells. No state is kept
// between calls, and the callers own the buffers.
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// Components below this many pixels are removed by altRemoveSmallBlobs.
constexpr int32_t kSmallBlobArea = 9;
// Dilation of a growing component, and the widening of its box.
constexpr int32_t kGrowRadius = 2;
// Border of the block planes, in cells.
constexpr int32_t kBlockBorder = 2;
// Closing of the threshold blocks.
constexpr int32_t kBlockClose = 2;

}  // namespace

void altMaskToBlocks(const PlanarImage* mask, uint8_t* blocks, int32_t bw, int32_t bh, int32_t f) {
  if (blocks == nullptr || bw < 1 || bh < 1) return;
  CvxMemSet(blocks, 0, size_t(int64_t(bw) * bh));
  if (mask == nullptr || mask->plane[0] == nullptr) return;
  const int32_t w = mask->width, h = mask->height;
  const int64_t pitch = mask->pitch[0];
  if (f == 1) {
    for (int32_t y = 0; y < h && 1 + y < bh; ++y) {
      // Cells start at column 1, which leaves bw - 1 of them: with w = 10 and bw = 10, nine bytes
      // are copied and the last lands in the right border column.
      CvxMemCpy(blocks + int64_t(1 + y) * bw + 1, mask->plane[0] + y * pitch,
                size_t(minI(w, bw - 1)));
    }
    return;
  }
  if (f != 2 && f != 4) return;
  // Rows 0 and f / 2 of each block: all rows at f = 2, rows 0 and 2 at f = 4.
  const int32_t wf = w / f * f, hf = h / f * f;
  for (int32_t y = 0; y < hf && 1 + y / f < bh; y += f) {
    const uint8_t* r0 = mask->plane[0] + y * pitch;
    const uint8_t* r1 = r0 + (f / 2) * pitch;
    uint8_t* out = blocks + int64_t(1 + y / f) * bw + 1;
    for (int32_t x = 0; x < wf && 1 + x / f < bw; x += f) {
      uint8_t any = 0;
      for (int32_t k = 0; k < f; ++k) any |= uint8_t(r0[x + k] | r1[x + k]);
      // Cells are set here but not reset, so the result depends on the clearing at the top of the
      // function.
      if (any != 0) out[x / f] = 255;
    }
  }
}

void altBlocksToPixels(PlanarImage* mask, const uint8_t* blocks, int32_t bw, int32_t f) {
  if (mask == nullptr || mask->plane[0] == nullptr || blocks == nullptr || bw < 2) return;
  const int32_t w = mask->width, h = mask->height;
  const int64_t pitch = mask->pitch[0];
  uint8_t* dst = mask->plane[0];
  if (f == 1) {
    for (int32_t y = 0; y < h; ++y) {
      // When w exceeds bw - 1, the columns past the copied ones keep their old values; unlike the
      // block factors, no neighbour is repeated.
      CvxMemCpy(dst + y * pitch, blocks + int64_t(1 + y) * bw + 1, size_t(minI(w, bw - 1)));
    }
    return;
  }
  if (f != 2 && f != 4) return;
  const int32_t wf = minI(w / f, bw - 1) * f, hf = h / f * f;
  // Without a whole block the repeats below would read column -1 or row -1.
  if (wf == 0 || hf == 0) return;
  for (int32_t y = 0; y < hf; ++y) {
    const uint8_t* cells = blocks + int64_t(1 + y / f) * bw + 1;
    uint8_t* d = dst + y * pitch;
    for (int32_t x = 0; x < wf; ++x) d[x] = cells[x / f];
    for (int32_t x = wf; x < w; ++x) d[x] = d[x - 1];
  }
  // Runs top to bottom, so the row above already holds the last whole row's values.
  for (int32_t y = hf; y < h; ++y) CvxMemCpy(dst + y * pitch, dst + (y - 1) * pitch, size_t(w));
}

void altThresholdDiff(const uint8_t* diffPlane, int32_t diffPitch, PlanarImage* out, uint8_t* keep,
                      const PlanarImage* ref, uint8_t* blocks, int32_t bw, int32_t bh, int32_t f,
                      int32_t offset, int32_t radius, int32_t mode, int32_t kind) {
  if (diffPlane == nullptr || out == nullptr || out->plane[0] == nullptr || ref == nullptr ||
      ref->plane[0] == nullptr || blocks == nullptr) {
    return;
  }
  const int32_t w = ref->width, h = ref->height;
  uint8_t* o = out->plane[0];
  const int32_t pitch = out->pitch[0];
  const int32_t shift = mode == 1 ? 4 : 3;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* d = diffPlane + int64_t(y) * diffPitch;
    const uint8_t* r = ref->plane[0] + int64_t(y) * ref->pitch[0];
    uint8_t* m = o + int64_t(y) * pitch;
    // With offset 4 and r = 160, mode 1 needs a difference above 16 - 4 + 10 = 22, the other modes
    // one above 12 + 20 = 32.
    for (int32_t x = 0; x < w; ++x) m[x] = d[x] > 16 - offset + (r[x] >> shift) ? 255 : 0;
  }
  const bool keepRaw = mode == 0 && kind == 2;
  // Copied before the opening, so keep holds the raw threshold; the kind 3 copy below is taken
  // after it.
  if (keepRaw && keep != nullptr) altCopyPlane(o, pitch, keep, pitch, w, h);
  mskErode(o, pitch, w, h, radius);
  mskDilate(o, pitch, w, h, radius);
  if (kind == 3 && keep != nullptr) altCopyPlane(o, pitch, keep, pitch, w, h);
  altMaskToBlocks(out, blocks, bw, bh, f);
  imgExtendBorderU8(blocks, bw, bh, kBlockBorder);
  if (keepRaw) return;
  if (kind != 2) {
    mskDilate(blocks, bw, bw, bh, kBlockClose);
    mskErode(blocks, bw, bw, bh, kBlockClose);
  } else if (mode == 1) {
    // One more step of dilation than of erosion leaves the cells about one cell wider, besides
    // filling gaps.
    mskDilate(blocks, bw, bw, bh, 2);
    mskErode(blocks, bw, bw, bh, 1);
  }
}

int32_t altGrowBlobs(Labeler* a, uint8_t* maskA, int32_t bw, int32_t bh, Labeler* b,
                     uint8_t* scratch, const uint8_t* exclude, int32_t minArea) {
  mskGrowBlobs(a, maskA, bw, bh, b, scratch, exclude, kGrowRadius, minArea);
  return 0;
}

void altRemoveSmallBlobs(Labeler* lab, const int32_t* count, uint8_t* mask, int32_t pitch) {
  if (count == nullptr) return;
  mskClearSmallBoxes(lab, *count, mask, pitch, kSmallBlobArea);
}

int32_t altMaskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch,
                   const uint8_t* src, int32_t srcPitch) {
  mskAnd(dst, width, height, dstPitch, src, srcPitch);
  return 0;
}

// Unlike ghost detection's cut, bad arguments give 2 and the cut's own code
// is passed on.
int32_t altGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* sinkSeeds, int32_t width, int32_t height,
                          int32_t pitch) {
  // The border repeat takes the third row or column from the edge, which a side below 3 does not
  // have.
  if (plane == nullptr || sinkSeeds == nullptr || width < 3 || height < 3 || pitch < width) {
    return HDR_ERR_PARAM;
  }
  return mskGraphCutPlanes(mem, a, b, plane, sinkSeeds, width, height, pitch);
}
