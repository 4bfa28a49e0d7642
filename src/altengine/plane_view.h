// plane_view.h: plane-level helpers of the alternative engine's work images:
// a one-plane view of a plane of an image, a plane copy and a size check.
#ifndef ALTENGINE_PLANE_VIEW_H_
#define ALTENGINE_PLANE_VIEW_H_

#include <stdint.h>

#include <initializer_list>

#include "image/image.h"
#include "platform/corvex.h"

// An IMG_FMT_GRAY8 record of img's size over plane p of img; it owns no
// block and is never destroyed.
inline PlanarImage altPlaneView(const PlanarImage* img, int32_t p) {
  PlanarImage v{};
  v.format = IMG_FMT_GRAY8;
  v.width = img->width;
  v.height = img->height;
  v.plane[0] = img->plane[p];
  v.pitch[0] = img->pitch[p];
  return v;
}

// Copies w bytes of each of h rows.
inline void altCopyPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                         int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    CvxMemCpy(dst + int64_t(y) * dstPitch, src + int64_t(y) * srcPitch, size_t(w));
  }
}

// dst = a - b + 128 limited to 0..255: the correction that takes b to a.
inline void altCorrectionPlane(const uint8_t* a, int32_t pitchA, const uint8_t* b, int32_t pitchB,
                               uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ra = a + int64_t(y) * pitchA;
    const uint8_t* rb = b + int64_t(y) * pitchB;
    uint8_t* d = dst + int64_t(y) * dstPitch;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = int32_t(ra[x]) - rb[x] + 128;
      d[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

// True for a frame index a role can hold (0 .. 2).
inline bool altValidRole(int32_t i) { return i >= 0 && i < 3; }

// True when every image is present with its plane 0 and has ref's size.
inline bool altSameSize(const PlanarImage* ref, std::initializer_list<const PlanarImage*> imgs) {
  if (ref == nullptr || ref->plane[0] == nullptr) return false;
  for (const PlanarImage* img : imgs) {
    if (img == nullptr || img->plane[0] == nullptr || img->width != ref->width ||
        img->height != ref->height) {
      return false;
    }
  }
  return true;
}

// True when every image is IMG_FMT_YUV444P (so planes 1 and 2 exist).
inline bool altAllYuv444(std::initializer_list<const PlanarImage*> imgs) {
  for (const PlanarImage* img : imgs) {
    if (img == nullptr || img->format != IMG_FMT_YUV444P) return false;
  }
  return true;
}

#endif  // ALTENGINE_PLANE_VIEW_H_
