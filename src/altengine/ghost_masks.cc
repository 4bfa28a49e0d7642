// ghost_masks.cc: block planes, thresholds, blob growth and removal, mask
// AND and the graph cut of a mask plane.
#include "altengine/ghost_masks.h"

#include "altengine/plane_view.h"
#include "image/border.h"
#include "image/graphcut.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// Components below this many pixels are removed by altRemoveSmallBlobs.
constexpr int32_t kSmallBlobArea = 9;
// Smallest component of a that grows when the minimum-area switch is on.
constexpr int32_t kGrowMinArea = 64;
// Dilation of a growing component, and the widening of its box.
constexpr int32_t kGrowRadius = 2;
// Border of the block planes, in cells.
constexpr int32_t kBlockBorder = 2;
// Closing of the threshold blocks.
constexpr int32_t kBlockClose = 2;

// Components a labelling left, limited to the records it has.
inline int32_t liveCount(const Labeler* lab, int32_t count) {
  return count < 0 ? 0 : minI(count, lab->capacity);
}

}  // namespace

void altMaskToBlocks(const PlanarImage* mask, uint8_t* blocks, int32_t bw, int32_t bh, int32_t f) {
  if (blocks == nullptr || bw < 1 || bh < 1) return;
  CvxMemSet(blocks, 0, size_t(int64_t(bw) * bh));
  if (mask == nullptr || mask->plane[0] == nullptr) return;
  const int32_t w = mask->width, h = mask->height;
  const int64_t pitch = mask->pitch[0];
  if (f == 1) {
    for (int32_t y = 0; y < h && 1 + y < bh; ++y) {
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
      CvxMemCpy(dst + y * pitch, blocks + int64_t(1 + y) * bw + 1, size_t(minI(w, bw - 1)));
    }
    return;
  }
  if (f != 2 && f != 4) return;
  const int32_t wf = minI(w / f, bw - 1) * f, hf = h / f * f;
  if (wf == 0 || hf == 0) return;
  for (int32_t y = 0; y < hf; ++y) {
    const uint8_t* cells = blocks + int64_t(1 + y / f) * bw + 1;
    uint8_t* d = dst + y * pitch;
    for (int32_t x = 0; x < wf; ++x) d[x] = cells[x / f];
    for (int32_t x = wf; x < w; ++x) d[x] = d[x - 1];
  }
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
    for (int32_t x = 0; x < w; ++x) m[x] = d[x] > 16 - offset + (r[x] >> shift) ? 255 : 0;
  }
  const bool keepRaw = mode == 0 && kind == 2;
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
    mskDilate(blocks, bw, bw, bh, 2);
    mskErode(blocks, bw, bw, bh, 1);
  }
}

int32_t altGrowBlobs(Labeler* a, uint8_t* maskA, int32_t bw, int32_t bh, Labeler* b,
                     uint8_t* scratch, const uint8_t* exclude, int32_t minArea) {
  if (a == nullptr || b == nullptr || maskA == nullptr || scratch == nullptr || bw < 1 || bh < 2 ||
      a->records == nullptr || a->labelMap == nullptr || b->records == nullptr ||
      b->labelMap == nullptr) {
    return 0;
  }
  const int32_t countA = liveCount(a, a->count);
  const int32_t countB = liveCount(b, b->count);
  if (countA == 0 || countB == 0) return 0;
  // a's window coordinates to b's.
  const int32_t dx = a->roiX - b->roiX, dy = a->roiY - b->roiY;
  // Growing by a component twice sets the same cells, so each component of b
  // that overlaps any qualifying component of a is applied once, in order.
  uint8_t touched[kMskMaxCapacity] = {};
  for (int32_t i = 0; i < countA; ++i) {
    const BlobRecord& r = a->records[i];
    if (r.index == -1 || (minArea != 0 && r.area < kGrowMinArea)) continue;
    for (int32_t y = r.minY; y <= r.maxY; ++y) {
      const int32_t by = y + dy;
      if (by < 0 || by >= b->height) continue;
      const uint16_t* la = a->labelMap + int64_t(y) * a->width;
      const uint16_t* lb = b->labelMap + int64_t(by) * b->width;
      for (int32_t x = r.minX; x <= r.maxX; ++x) {
        const int32_t bx = x + dx;
        if (la[x] != i + 1 || bx < 0 || bx >= b->width) continue;
        const int32_t j = lb[bx];
        if (j != 0 && j <= countB) touched[j - 1] = 1;
      }
    }
  }
  const int64_t cells = int64_t(bw) * bh;
  for (int32_t j = 0; j < countB; ++j) {
    if (touched[j] == 0) continue;
    const BlobRecord& r = b->records[j];
    CvxMemSet(scratch, 0, size_t(cells));
    for (int32_t y = r.minY; y <= r.maxY; ++y) {
      const int32_t py = y + b->roiY;
      if (py < 0 || py >= bh) continue;
      const uint16_t* lb = b->labelMap + int64_t(y) * b->width;
      for (int32_t x = r.minX; x <= r.maxX; ++x) {
        const int32_t px = x + b->roiX;
        if (lb[x] == j + 1 && px >= 0 && px < bw) scratch[int64_t(py) * bw + px] = 255;
      }
    }
    mskDilate(scratch, bw, bw, bh, kGrowRadius);
    const int32_t x0 = maxI(r.minX + b->roiX - kGrowRadius, 0);
    const int32_t x1 = minI(r.maxX + b->roiX + kGrowRadius, bw - 1);
    const int32_t y0 = maxI(r.minY + b->roiY - kGrowRadius, 0);
    const int32_t y1 = minI(r.maxY + b->roiY + kGrowRadius, bh - 2);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const int64_t k = int64_t(y) * bw + x;
        if (scratch[k] != 0 && (exclude == nullptr || exclude[k] == 0)) maskA[k] = 255;
      }
    }
  }
  return 0;
}

void altRemoveSmallBlobs(Labeler* lab, const int32_t* count, uint8_t* mask, int32_t pitch) {
  if (lab == nullptr || lab->records == nullptr || count == nullptr || mask == nullptr) return;
  const int32_t n = liveCount(lab, *count);
  for (int32_t k = 0; k < n; ++k) {
    BlobRecord& r = lab->records[k];
    if (r.area >= kSmallBlobArea) continue;
    r.index = -1;
    for (int32_t y = r.minY; y <= r.maxY; ++y) {
      uint8_t* row = mask + (int64_t(lab->roiY) + y) * pitch + lab->roiX;
      for (int32_t x = r.minX; x <= r.maxX; ++x) row[x] = 0;
    }
  }
}

int32_t altMaskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch,
                   const uint8_t* src, int32_t srcPitch) {
  if (dst == nullptr || src == nullptr) return 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = dst + int64_t(y) * dstPitch;
    const uint8_t* s = src + int64_t(y) * srcPitch;
    for (int32_t x = 0; x < width; ++x) d[x] = d[x] != 0 && s[x] != 0 ? 255 : 0;
  }
  return 0;
}

int32_t altGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* sinkSeeds, int32_t width, int32_t height,
                          int32_t pitch) {
  if (plane == nullptr || sinkSeeds == nullptr || width < 3 || height < 3 || pitch < width) {
    return HDR_ERR_PARAM;
  }
  PlanarImage* seeds = nullptr;
  PlanarImage* sink = nullptr;
  int32_t rc = HDR_ERR_NOMEM;
  if (imgCreate(&seeds, width, height, IMG_FMT_GRAY8, mem) == HDR_OK &&
      imgCreate(&sink, width, height, IMG_FMT_GRAY8, mem) == HDR_OK) {
    altCopyPlane(plane, pitch, seeds->plane[0], seeds->pitch[0], width, height);
    altCopyPlane(sinkSeeds, pitch, sink->plane[0], sink->pitch[0], width, height);
    // The cut leaves its output, the sink-seed copy, untouched when it fails.
    rc = fltGraphCutPair(mem, a, b, seeds, sink, sink);
  }
  if (rc == HDR_OK) {
    altCopyPlane(sink->plane[0], sink->pitch[0], plane, pitch, width, height);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* d = plane + int64_t(y) * pitch;
      d[0] = d[1] = d[2];
      d[width - 1] = d[width - 2] = d[width - 3];
    }
    const uint8_t* third = plane + 2 * int64_t(pitch);
    const uint8_t* thirdLast = plane + int64_t(height - 3) * pitch;
    for (int32_t y : {0, 1}) CvxMemCpy(plane + y * int64_t(pitch), third, size_t(width));
    for (int32_t y : {height - 2, height - 1}) {
      CvxMemCpy(plane + y * int64_t(pitch), thirdLast, size_t(width));
    }
  }
  imgDestroy(&seeds, mem);
  imgDestroy(&sink, mem);
  return rc;
}
