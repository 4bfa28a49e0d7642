// mask_ops.cc: mask AND, small-box removal, blob growth and the graph cut of
// a mask plane.
#include "image/mask_ops.h"

#include "image/border.h"
#include "image/graphcut.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// Smallest component of a that grows when the area check is on.
constexpr int32_t kGrowMinArea = 64;

// Components a labelling left, limited to the records it has.
inline int32_t liveCount(const Labeler* lab, int32_t count) {
  return count < 0 ? 0 : minI(count, lab->capacity);
}

inline void copyRows(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    CvxMemCpy(dst + int64_t(y) * dstPitch, src + int64_t(y) * srcPitch, size_t(width));
  }
}

}  // namespace

void mskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch, const uint8_t* src,
            int32_t srcPitch) {
  if (dst == nullptr || src == nullptr) return;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = dst + int64_t(y) * dstPitch;
    const uint8_t* s = src + int64_t(y) * srcPitch;
    // Both bytes are loaded first (no short cut), so that the loop vectorises.
    for (int32_t x = 0; x < width; ++x) {
      const bool a = d[x] != 0, b = s[x] != 0;
      d[x] = (a && b) ? 255 : 0;
    }
  }
}

void mskClearSmallBoxes(Labeler* lab, int32_t count, uint8_t* mask, int32_t pitch,
                        int32_t minArea) {
  if (lab == nullptr || lab->records == nullptr || mask == nullptr) return;
  const int32_t n = liveCount(lab, count);
  for (int32_t k = 0; k < n; ++k) {
    BlobRecord& r = lab->records[k];
    if (r.area >= minArea) continue;
    r.index = -1;
    for (int32_t y = r.minY; y <= r.maxY; ++y) {
      uint8_t* row = mask + (int64_t(lab->roiY) + y) * pitch + lab->roiX;
      for (int32_t x = r.minX; x <= r.maxX; ++x) row[x] = 0;
    }
  }
}

// Which components of b touch a live (and, with areaCheck, large) component
// of a does not depend on the order of the pairs, and a touched component
// grows the same whichever component of a touched it; so each is grown once.
void mskGrowBlobs(const Labeler* a, uint8_t* out, int32_t width, int32_t height, const Labeler* b,
                  uint8_t* scratch, const uint8_t* exclude, int32_t radius, int32_t areaCheck) {
  if (a == nullptr || b == nullptr || out == nullptr || scratch == nullptr || width < 1 ||
      height < 2 || a->records == nullptr || a->labelMap == nullptr || b->records == nullptr ||
      b->labelMap == nullptr) {
    return;
  }
  const int32_t countA = liveCount(a, a->count);
  const int32_t countB = liveCount(b, b->count);
  if (countA == 0 || countB == 0) return;
  // a's window coordinates to b's.
  const int32_t dx = a->roiX - b->roiX, dy = a->roiY - b->roiY;
  uint8_t touched[kMskMaxCapacity] = {};
  for (int32_t i = 0; i < countA; ++i) {
    const BlobRecord& r = a->records[i];
    if (r.index == -1 || (areaCheck != 0 && r.area < kGrowMinArea)) continue;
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
  const int64_t cells = int64_t(width) * height;
  for (int32_t j = 0; j < countB; ++j) {
    if (touched[j] == 0) continue;
    const BlobRecord& r = b->records[j];
    CvxMemSet(scratch, 0, size_t(cells));
    for (int32_t y = r.minY; y <= r.maxY; ++y) {
      const int32_t py = y + b->roiY;
      if (py < 0 || py >= height) continue;
      const uint16_t* lb = b->labelMap + int64_t(y) * b->width;
      for (int32_t x = r.minX; x <= r.maxX; ++x) {
        const int32_t px = x + b->roiX;
        if (lb[x] == j + 1 && px >= 0 && px < width) scratch[int64_t(py) * width + px] = 255;
      }
    }
    mskDilate(scratch, width, width, height, radius);
    const int32_t x0 = maxI(r.minX + b->roiX - radius, 0);
    const int32_t x1 = minI(r.maxX + b->roiX + radius, width - 1);
    const int32_t y0 = maxI(r.minY + b->roiY - radius, 0);
    const int32_t y1 = minI(r.maxY + b->roiY + radius, height - 2);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) {
        const int64_t k = int64_t(y) * width + x;
        if (scratch[k] != 0 && (exclude == nullptr || exclude[k] == 0)) out[k] = 255;
      }
    }
  }
}

int32_t mskGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* bound, int32_t width, int32_t height,
                          int32_t pitch) {
  PlanarImage* source = nullptr;
  PlanarImage* sink = nullptr;
  int32_t rc = HDR_ERR_NOMEM;
  if (imgCreate(&source, width, height, IMG_FMT_GRAY8, mem) == HDR_OK &&
      imgCreate(&sink, width, height, IMG_FMT_GRAY8, mem) == HDR_OK) {
    copyRows(plane, pitch, source->plane[0], source->pitch[0], width, height);
    copyRows(bound, pitch, sink->plane[0], sink->pitch[0], width, height);
    // The cut leaves its output, the bound's copy, untouched when it fails.
    rc = fltGraphCutPair(mem, a, b, source, sink, sink);
  }
  if (rc == HDR_OK) {
    copyRows(sink->plane[0], sink->pitch[0], plane, pitch, width, height);
    // The cut leaves a 2-pixel margin: fill it from the third pixel inward.
    imgRepeatBorder2U8(plane, width, height, pitch);
  }
  imgDestroy(&source, mem);
  imgDestroy(&sink, mem);
  return rc;
}
