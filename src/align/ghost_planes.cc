// ghost_planes.cc: mask plane operations of ghost detection, the graph cut
// of two planes, small-blob removal and the mask intersection.
#include "align/ghost_planes.h"

#include "align/ghost.h"
#include "image/graphcut.h"
#include "image/image.h"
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

void gstClearSmallBoxes(Labeler* lab, int32_t count, uint8_t* mask, int32_t pitch,
                        int32_t minArea) {
  for (int32_t k = 0; k < count && k < lab->capacity; ++k) {
    BlobRecord& b = lab->records[k];
    if (b.area >= minArea) continue;
    b.index = -1;
    for (int32_t y = b.minY; y <= b.maxY; ++y) {
      uint8_t* row = mask + (int64_t(lab->roiY) + y) * pitch + lab->roiX;
      for (int32_t x = b.minX; x <= b.maxX; ++x) row[x] = 0;
    }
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
  if (lab == nullptr || count == nullptr || mask == nullptr || lab->records == nullptr) return;
  gstClearSmallBoxes(lab, *count, mask, pitch, kSmallBlobArea);
}

int32_t gstMaskAnd(uint8_t* dst, int32_t width, int32_t height, int32_t dstPitch,
                   const uint8_t* src, int32_t srcPitch) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* d = dst + ptrdiff_t(y) * dstPitch;
    const uint8_t* s = src + ptrdiff_t(y) * srcPitch;
    for (int32_t x = 0; x < width; ++x) d[x] = d[x] != 0 && s[x] != 0 ? 255 : 0;
  }
  return 0;
}

// Seeds and result go through two GRAY8 images; the cut's 2-pixel margin is
// then filled from the third pixel from each edge.
int32_t gstGraphCutPlanes(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                          uint8_t* plane, const uint8_t* bound, int32_t width, int32_t height,
                          int32_t pitch) {
  PlanarImage* source = nullptr;
  PlanarImage* sink = nullptr;
  if (imgCreate(&source, width, height, IMG_FMT_GRAY8, mem) != HDR_OK ||
      imgCreate(&sink, width, height, IMG_FMT_GRAY8, mem) != HDR_OK) {
    imgDestroy(&source, mem);
    imgDestroy(&sink, mem);
    return HDR_ERR_NOMEM;
  }
  const GstMask src{source->plane[0], source->pitch[0]};
  const GstMask snk{sink->plane[0], sink->pitch[0]};
  for (int32_t y = 0; y < height; ++y) {
    CvxMemCpy(rowOf(src, y), plane + ptrdiff_t(y) * pitch, size_t(width));
    CvxMemCpy(rowOf(snk, y), bound + ptrdiff_t(y) * pitch, size_t(width));
  }
  int32_t rc = fltGraphCutPair(mem, a, b, source, sink, sink);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* d = plane + ptrdiff_t(y) * pitch;
      CvxMemCpy(d, rowOf(snk, y), size_t(width));
      if (width >= 3) {
        d[0] = d[1] = d[2];
        d[width - 1] = d[width - 2] = d[width - 3];
      }
    }
    if (height >= 3) {
      const uint8_t* third = plane + 2 * ptrdiff_t(pitch);
      const uint8_t* thirdLast = plane + ptrdiff_t(height - 3) * pitch;
      CvxMemCpy(plane, third, size_t(width));
      CvxMemCpy(plane + pitch, third, size_t(width));
      CvxMemCpy(plane + ptrdiff_t(height - 2) * pitch, thirdLast, size_t(width));
      CvxMemCpy(plane + ptrdiff_t(height - 1) * pitch, thirdLast, size_t(width));
    }
  } else {
    rc = HDR_ERR_NOMEM;
  }
  imgDestroy(&source, mem);
  imgDestroy(&sink, mem);
  return rc;
}
