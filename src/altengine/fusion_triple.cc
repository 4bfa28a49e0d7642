// fusion_triple.cc: weight adjustment, dark-chroma rescale and the chroma
// fusion of the three-frame road.
#include "altengine/fusion_triple.h"

#include "altengine/plane_view.h"
#include "altengine/pyramid.h"
#include "altengine/pyramid_fusion.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }

// t u / a rounded half away from zero (division truncating toward zero).
inline int32_t altScaleChroma(int32_t u, int32_t t, int32_t a) {
  // Adding or subtracting a before dividing by 2a rounds the truncating division to nearest. With
  // t = 3 and a = 2, u = 5 gives 32 / 4 = 8 and u = -5 gives -8. The divisor a must not be 0.
  return u >= 0 ? (2 * t * u + a) / (2 * a) : (2 * t * u - a) / (2 * a);
}

// The luma the dark frame's chroma is scaled to, for dark luma a > 0 and
// fused luma f: f limited to a / 4 .. 2.5 a, then pulled toward a.
inline int32_t altChromaTarget(int32_t a, int32_t f) {
  // The upper limit keeps a much brighter fused luma from oversaturating the colour: a = 20 and f
  // = 100 give f1 = 50.
  int32_t f1 = 5 * a < 2 * f ? (5 * a) >> 1 : f;
  if (64 * f1 < 16 * a) f1 = (16 * a) >> 6;
  // Darker than a: a mean that weights a by f1 and f1 by 64 - f1. With a = 200 and f = 10, f1 is
  // first raised to 50 and the target is (214 * 50 + 32) >> 6 = 167. As f1 nears 64 the result
  // nears a, which joins the final return.
  if (f1 < a && f1 < 64) return ((64 - f1 + a) * f1 + 32) >> 6;
  if (f1 >= a && f1 > 31) {
    // Brighter than a: the share of f1 grows from 0 at 32 to all of it at 160. With a = 20 and f1
    // = 50, e = 18 and the target is (900 + 2200 + 64) >> 7 = 24.
    const int32_t e = f1 - 32 < 128 ? f1 - 32 : 128;
    return (e * f1 + (128 - e) * a + 64) >> 7;
  }
  // Reached when the fused luma is darker but at least 64, or not darker but at most 31; the
  // chroma then keeps its scale.
  return a;
}

}  // namespace

// Changes the three weight planes in place, so callers pass copies if the originals matter. Any
// missing plane makes it return without touching a weight.
void altNormalizeWeights3(uint8_t* planeA, int32_t pitchA, PlanarImage* imageR, uint8_t* planeB,
                          int32_t pitchB, const uint8_t* softA, int32_t pitchSoftA,
                          const uint8_t* softR, int32_t pitchSoftR, const uint8_t* softB,
                          int32_t pitchSoftB) {
  if (imageR == nullptr || imageR->plane[0] == nullptr || planeA == nullptr || planeB == nullptr ||
      softA == nullptr || softR == nullptr || softB == nullptr) {
    return;
  }
  for (int32_t y = 0; y < imageR->height; ++y) {
    uint8_t* wa = planeA + int64_t(y) * pitchA;
    uint8_t* wr = imageR->plane[0] + int64_t(y) * imageR->pitch[0];
    uint8_t* wb = planeB + int64_t(y) * pitchB;
    const uint8_t* sa = softA + int64_t(y) * pitchSoftA;
    const uint8_t* sr = softR + int64_t(y) * pitchSoftR;
    const uint8_t* sb = softB + int64_t(y) * pitchSoftB;
    for (int32_t x = 0; x < imageR->width; ++x) {
      const int32_t a = sa[x], r = sr[x], b = sb[x];
      const int32_t m = a > r ? (a > b ? a : b) : (r > b ? r : b);
      // No soft map claims this pixel, so all three weights stay.
      if (m == 0) continue;
      // The order of the tests settles ties. With a = r = 60, b = 10 and a dark weight of 100, the
      // dark weight becomes 220, the reference 30 and the bright 5. The winner adds to its old
      // weight, while the others lose theirs.
      if (a == m) {
        wa[x] = imgClampU8(wa[x] + 2 * a);
        wr[x] = uint8_t(r >> 1);
        wb[x] = uint8_t(b >> 1);
      } else if (r == m) {
        wa[x] = uint8_t(a >> 1);
        wr[x] = imgClampU8(wr[x] + 2 * r);
        wb[x] = uint8_t(b >> 1);
      } else {
        wa[x] = uint8_t(a >> 1);
        wr[x] = uint8_t(r >> 1);
        wb[x] = imgClampU8(wb[x] + 2 * b);
      }
    }
  }
}

// Chroma is scaled in proportion to the luma change so that hue and saturation roughly follow the
// new brightness. Both chroma planes are overwritten, so running it twice would scale twice.
void altRescaleChroma(const uint8_t* darkY, int32_t pitchDark, const uint8_t* fusedY,
                      int32_t pitchFused, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                      int32_t w, int32_t h, bool halfway) {
  if (darkY == nullptr || fusedY == nullptr || u == nullptr || v == nullptr) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ya = darkY + int64_t(y) * pitchDark;
    const uint8_t* yf = fusedY + int64_t(y) * pitchFused;
    uint8_t* ru = u + int64_t(y) * pitchU;
    uint8_t* rv = v + int64_t(y) * pitchV;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t a = ya[x];
      // Black has no ratio to scale by, and a is the divisor below.
      if (a == 0) continue;
      int32_t t = altChromaTarget(a, yf[x]);
      // With a = 100 and a target of 180 the chroma is scaled for 140.
      if (halfway) t = (a + t) >> 1;
      const int32_t cu = ru[x] - 128;
      const int32_t cv = rv[x] - 128;
      int32_t su = altScaleChroma(cu, t, a);
      int32_t sv = altScaleChroma(cv, t, a);
      const int32_t au = absI(cu), av = absI(cv);
      // Applies only when chroma is raised and both components are small, which limits the tinting
      // of near-grey pixels. Each component mixes its scaled and old value by its own size: cu = 4
      // at t = 2a scales to 8 but ends at (32 + 16 + 4) >> 3 = 6.
      if (t > a && au < 8 && av < 8) {
        su = (su * au + cu * (8 - au) + 4) >> 3;
        sv = (sv * av + cv * (8 - av) + 4) >> 3;
      }
      ru[x] = imgClampU8(su + 128);
      rv[x] = imgClampU8(sv + 128);
    }
  }
}

// Prepares rescaled dark chroma and adjusted weights, fuses U and V one after the other, then
// derives the corrections. The Y plane of fused must be final on entry, since it sets the rescale
// target and is not written here.
int32_t altFuseYuv(CvxMemHandle mem, AltEngine* e) {
  if (e == nullptr || !altValidRole(e->darkIndex) || !altValidRole(e->refIndex) ||
      !altValidRole(e->brightIndex)) {
    return HDR_ERR_PARAM;
  }
  const int32_t iA = e->darkIndex, iR = e->refIndex, iB = e->brightIndex;
  PlanarImage* fused = e->fused;
  const PlanarImage* tA = e->thumbnails[iA];
  const PlanarImage* tR = e->thumbnails[iR];
  const PlanarImage* tB = e->thumbnails[iB];
  PlanarImage* mA = e->matched[iA];
  if (!altSameSize(fused, {tA, tR, tB, mA, e->blendMasks[iA], e->blendMasks[iR], e->blendMasks[iB],
                           e->corrections[iA], e->corrections[iR], e->corrections[iB],
                           e->darkUseSoft, e->ghostSoft, e->brightUseSoft}) ||
      !altAllYuv444(
          {fused, tA, tR, tB, mA, e->corrections[iA], e->corrections[iR], e->corrections[iB]})) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = fused->width, h = fused->height;
  PlanarImage* result = nullptr;
  PlanarImage* wgt[3] = {nullptr, nullptr, nullptr};  // A, R, B
  int32_t rc = imgCreate(&result, w, h, IMG_FMT_GRAY16, mem) == HDR_OK ? HDR_OK : HDR_ERR_NOMEM;
  for (int32_t i = 0; i < 3 && rc == HDR_OK; ++i) {
    if (imgCreate(&wgt[i], w, h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }

  if (rc == HDR_OK) {
    // The rescale works in place, so it gets a copy in matched; the thumbnail keeps the original
    // chroma for the correction planes.
    for (int32_t c = 1; c <= 2; ++c)
      altCopyPlane(tA->plane[c], tA->pitch[c], mA->plane[c], mA->pitch[c], w, h);
    altRescaleChroma(tA->plane[0], tA->pitch[0], fused->plane[0], fused->pitch[0], mA->plane[1],
                     mA->pitch[1], mA->plane[2], mA->pitch[2], w, h, false);
    const PlanarImage* masks[3] = {e->blendMasks[iA], e->blendMasks[iR], e->blendMasks[iB]};
    for (int32_t i = 0; i < 3; ++i) {
      // altNormalizeWeights3 overwrites its weights, so the blend masks are copied first.
      altCopyPlane(masks[i]->plane[0], masks[i]->pitch[0], wgt[i]->plane[0], wgt[i]->pitch[0], w,
                   h);
    }
    altNormalizeWeights3(wgt[0]->plane[0], wgt[0]->pitch[0], wgt[1], wgt[2]->plane[0],
                         wgt[2]->pitch[0], e->darkUseSoft->plane[0], e->darkUseSoft->pitch[0],
                         e->ghostSoft->plane[0], e->ghostSoft->pitch[0], e->brightUseSoft->plane[0],
                         e->brightUseSoft->pitch[0]);
  }
  int16_t* res = result != nullptr ? reinterpret_cast<int16_t*>(result->plane[0]) : nullptr;
  for (int32_t c = 1; c <= 2 && rc == HDR_OK; ++c) {
    // The fusion takes its first input as an image, so the chroma plane is wrapped as a
    // single-plane view.
    const PlanarImage dark = altPlaneView(mA, c);
    rc = altLaplacianFuse3(mem, &dark, tR->plane[c], tR->pitch[c], tB->plane[c], tB->pitch[c],
                           wgt[0]->plane[0], wgt[0]->pitch[0], wgt[1]->plane[0], wgt[1]->pitch[0],
                           wgt[2]->plane[0], wgt[2]->pitch[0], res, result->pitch[0]);
    if (rc == HDR_OK) {
      altGray16To8(res, w, h, result->pitch[0] / 2, fused->plane[c], fused->pitch[c]);
    }
  }
  // Waits for both planes, so a failed V fusion leaves the corrections untouched.
  if (rc == HDR_OK) {
    // Against each frame's own work image, the dark frame's unscaled one too.
    for (int32_t i : {iA, iR, iB}) {
      const PlanarImage* t = e->thumbnails[i];
      PlanarImage* corr = e->corrections[i];
      for (int32_t c = 1; c <= 2; ++c) {
        altCorrectionPlane(fused->plane[c], fused->pitch[c], t->plane[c], t->pitch[c],
                           corr->plane[c], corr->pitch[c], w, h);
      }
    }
  }
  imgDestroy(&result, mem);
  for (PlanarImage*& img : wgt) imgDestroy(&img, mem);
  return rc;
}
