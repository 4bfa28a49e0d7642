// grid_gradient.cc: the gradient map of a signed 16-bit grid and the blend
// of the filtered grids into their unfiltered copies by that gradient.
#include "fusion/grid_refine.h"
#include "image/filter_box.h"
#include "image/image.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

// Weights above 127 mark where a frame holds most of the weight; the band
// around such areas runs from 8 inside to 16 outside their edge.
constexpr int32_t kMajority = 127;
constexpr int32_t kRingInside = 8;
constexpr int32_t kRingOutside = 16;
// Passed to both box means, so the two gradient maps are smoothed over the same neighbourhood.
constexpr int32_t kGradientRadius = 3;
// Blend weights are in 64ths: a gradient of 64 or more takes the filtered grid entirely, and 0
// leaves the copy unchanged.
constexpr int32_t kBlendOne = 64;

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }

inline uint8_t* row8(PlanarImage* img, int32_t y) {
  return img->plane[0] + int64_t(y) * img->pitch[0];
}

// m = 255 where weight > 127, else 0.
void majorityMask(PlanarImage* m, const int16_t* weight, int32_t w, int32_t h, int32_t pitch) {
  // The weights have their own pitch, while the mask rows advance by the image's pitch. A weight
  // of exactly 127 gives 0.
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* wr = weight + int64_t(y) * pitch;
    uint8_t* out = row8(m, y);
    for (int32_t x = 0; x < w; ++x) out[x] = wr[x] > kMajority ? 255 : 0;
  }
}

// The ring of a mask: eroded by 8, then grown by 16 with the eroded core
// (kept in core) cut out.
void ring(PlanarImage* m, PlanarImage* core, int32_t w, int32_t h) {
  mskErode(m->plane[0], m->pitch[0], w, h, kRingInside);
  // The core must be saved before the dilation, which overwrites m in place. The growth therefore
  // starts from the eroded core, not from the original mask edge.
  for (int32_t y = 0; y < h; ++y) CvxMemCpy(row8(core, y), row8(m, y), size_t(w));
  mskDilate(m->plane[0], m->pitch[0], w, h, kRingOutside);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* k = row8(core, y);
    uint8_t* out = row8(m, y);
    for (int32_t x = 0; x < w; ++x) {
      // Cutting the core out leaves only the band around it; an area that erodes away completely
      // leaves no band at all.
      if (k[x] != 0) out[x] = 0;
    }
  }
}

// copy = ((64 - e) copy + e grid + 32) >> 6 with e = min(G, 64), where
// mask (may be null: everywhere) is set.
void blendByGradient(int16_t* copy, const int16_t* grid, PlanarImage* g, PlanarImage* mask,
                     int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    int16_t* c = copy + int64_t(y) * w;
    const int16_t* s = grid + int64_t(y) * w;
    const uint8_t* gr = row8(g, y);
    const uint8_t* m = mask != nullptr ? row8(mask, y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      if (m != nullptr && m[x] == 0) continue;
      const int32_t e = gr[x] < kBlendOne ? gr[x] : kBlendOne;
      // The 32 rounds to nearest. With e = 16, copy 100 and grid 200: (48 x 100 + 16 x 200 + 32)
      // >> 6 = 125.
      c[x] = int16_t(((kBlendOne - e) * c[x] + e * s[x] + 32) >> 6);
    }
  }
}

}  // namespace

void fusGradientMap(const int16_t* plane, int32_t width, int32_t height, uint8_t* out,
                    int32_t outPitch) {
  for (int32_t y = 0; y < height; ++y) {
    const int16_t* row = plane + int64_t(y) * width;
    // Neighbours outside the plane are replaced by the border sample itself, so a difference
    // across the border adds 0.
    const int16_t* up = plane + int64_t(y > 0 ? y - 1 : 0) * width;
    const int16_t* down = plane + int64_t(y < height - 1 ? y + 1 : height - 1) * width;
    uint8_t* o = out + int64_t(y) * outPitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t left = row[x > 0 ? x - 1 : 0];
      const int32_t right = row[x < width - 1 ? x + 1 : width - 1];
      const int32_t c = row[x];
      const int32_t g = absI(c - left) + absI(c - right) + absI(c - up[x]) + absI(up[x] - down[x]);
      // The sum can exceed a byte, so it saturates: four differences of 100 make 400, stored as
      // 255.
      o[x] = uint8_t(g < 255 ? g : 255);
    }
  }
}

// Both copies are updated in place. The four grids are packed at width entries a row; only the two
// weight planes use weightPitch.
int32_t fusGridGradientBlend(CvxMemHandle mem, int16_t* refCopy, const int16_t* refGrid,
                             int16_t* brightCopy, const int16_t* brightGrid,
                             const int16_t* weightRef, const int16_t* weightBright, int32_t width,
                             int32_t height, int32_t weightPitch) {
  if (refCopy == nullptr || refGrid == nullptr || brightCopy == nullptr || brightGrid == nullptr ||
      weightRef == nullptr || weightBright == nullptr || width < 1 || height < 1 ||
      weightPitch < width) {
    return HDR_ERR_NOMEM;
  }
  PlanarImage* img[5] = {};
  int32_t rc = HDR_OK;
  // After the first failure no more images are created, and the remaining pointers stay null until
  // the common cleanup.
  for (PlanarImage*& m : img) {
    if (rc == HDR_OK && imgCreate(&m, width, height, IMG_FMT_GRAY8, mem) != HDR_OK) {
      rc = HDR_ERR_NOMEM;
    }
  }
  PlanarImage *a = img[0], *c = img[1], *coreA = img[2], *coreC = img[3], *g = img[4];
  if (rc == HDR_OK) {
    majorityMask(a, weightRef, width, height, weightPitch);
    majorityMask(c, weightBright, width, height, weightPitch);
    ring(a, coreA, width, height);
    ring(c, coreC, width, height);
    // The union of both rings is gathered in a, the mask for the reference blend.
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* cr = row8(c, y);
      uint8_t* ar = row8(a, y);
      for (int32_t x = 0; x < width; ++x) {
        if (cr[x] != 0) ar[x] = 255;
      }
    }
    // The gradient comes from the unfiltered copy, so it must be computed before the blend changes
    // that copy.
    fusGradientMap(refCopy, width, height, g->plane[0], g->pitch[0]);
    rc = fltBoxMeanU8(mem, g->plane[0], width, height, g->pitch[0], kGradientRadius,
                      FLT_BOX_MEAN_RAISE);
  }
  if (rc == HDR_OK) {
    blendByGradient(refCopy, refGrid, g, a, width, height);
    // g is reused here, which is possible only because the reference blend has finished with it.
    fusGradientMap(brightCopy, width, height, g->plane[0], g->pitch[0]);
    rc = fltBoxMeanU8(mem, g->plane[0], width, height, g->pitch[0], kGradientRadius,
                      FLT_BOX_MEAN);
  }
  // A null mask blends the bright grid everywhere. If the second box mean failed, this is skipped
  // although refCopy has already been changed.
  if (rc == HDR_OK) blendByGradient(brightCopy, brightGrid, g, nullptr, width, height);
  for (PlanarImage*& m : img) imgDestroy(&m, mem);
  // Any failure, including one from the box mean, is reported as HDR_ERR_NOMEM.
  return rc == HDR_OK ? HDR_OK : HDR_ERR_NOMEM;
}
