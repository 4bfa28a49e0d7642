// ghost_diff.cc: the per-pixel difference rules of ghost detection, run on
// row bands. R is the reference's thumbnail copy, Dm and Bm the matched,
// warped copies of the darkest and brightest frame, sD and sB their 3 x 3
// means, Dt and Bt the warped thumbnails before matching.
#include "align/ghost.h"

namespace {

// Ordered rule constants.
constexpr int32_t kRefBright = 192;            // rule 5: reference bright ...
constexpr int32_t kBrightHot = 241;            // ... and the brightest frame nearly clipped
constexpr int32_t kRefDark = 63;               // rules 6, 12 and the chroma task
constexpr int32_t kDarkBlack = 15;             // rules 6, 7
constexpr int32_t kDarkDim = 31;               // rule 7
constexpr int32_t kRefClipped = 240;           // rule 8
constexpr int32_t kThreeFrameDarkLevel = 128;  // rule 8's T with three frames
constexpr int32_t kRefLight = 160;             // rule 10
constexpr int32_t kDarkLight = 128;            // rule 10
constexpr int32_t kDampTop = 352;              // rule 10: factor (352 - R) / 192
constexpr int32_t kDampDivisor = 192;
constexpr int32_t kRefBlack = 31;  // rule 11
constexpr int32_t kDarkOverBlack = 32;
constexpr int32_t kUnknownDiff = 128;  // rules 11, 12
constexpr int32_t kChromaChange = 8;

inline int32_t absDiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }
inline int32_t min2(int32_t a, int32_t b) { return a < b ? a : b; }

// A plane's row y at its pitch.
inline const uint8_t* rowAt(const PlanarImage* img, int32_t plane, int32_t y) {
  return img->plane[plane] + ptrdiff_t(y) * img->pitch[plane];
}

// Columns and rows of a band whose pixels have four neighbours.
void handledSpan(const GstDiffBand* b, int32_t* x0, int32_t* x1, int32_t* y0, int32_t* y1) {
  *x0 = b->band.left > 1 ? b->band.left : 1;
  *x1 = b->band.right < b->width - 1 ? b->band.right : b->width - 1;
  *y0 = b->band.top > 1 ? b->band.top : 1;
  *y1 = b->band.bottom < b->height - 1 ? b->band.bottom : b->height - 1;
}

}  // namespace

void* gstLumaDiffTask(void* arg) {
  const GstDiffBand* band = static_cast<const GstDiffBand*>(arg);
  const HdrEngine* e = band->engine;
  const PlanarImage* ref = e->thumbCopies[e->refIndex];
  const PlanarImage* dark = e->thumbCopies[e->darkIndex];
  const PlanarImage* bright = e->thumbCopies[e->brightIndex];
  const PlanarImage* darkThumb = e->thumbnails[e->darkIndex];
  const PlanarImage* brightThumb = e->thumbnails[e->brightIndex];
  const PlanarImage* sDark = e->ghostDarkSmooth;
  const PlanarImage* sBright = e->ghostBrightSmooth;
  const int32_t darkLimit = e->frameCount == 2 ? e->darkMatchLevel : kThreeFrameDarkLevel;
  const int32_t hotLimit = e->rawMode == 1 ? 192 : 224;  // rule 9's L
  const int32_t midLimit = e->rawMode == 1 ? 96 : 64;    // rule 9's M
  const int32_t w = band->width;
  int32_t x0, x1, y0, y1;
  handledSpan(band, &x0, &x1, &y0, &y1);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* r = rowAt(ref, 0, y);
    const uint8_t* dm = rowAt(dark, 0, y);
    const uint8_t* dmUp = rowAt(dark, 0, y - 1);
    const uint8_t* dmDown = rowAt(dark, 0, y + 1);
    const uint8_t* bm = rowAt(bright, 0, y);
    const uint8_t* bmUp = rowAt(bright, 0, y - 1);
    const uint8_t* bmDown = rowAt(bright, 0, y + 1);
    const uint8_t* sd = rowAt(sDark, 0, y);
    const uint8_t* sdUp = rowAt(sDark, 0, y - 1);
    const uint8_t* sdDown = rowAt(sDark, 0, y + 1);
    const uint8_t* sb = rowAt(sBright, 0, y);
    const uint8_t* dt = rowAt(darkThumb, 0, y);
    const uint8_t* bt = rowAt(brightThumb, 0, y);
    uint8_t* p0 = band->planes[0] + ptrdiff_t(y) * w;
    uint8_t* p1 = band->planes[1] + ptrdiff_t(y) * w;
    uint8_t* p2 = band->planes[2] + ptrdiff_t(y) * w;
    uint8_t* p3 = band->planes[3] + ptrdiff_t(y) * w;
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t R = r[x], Dt = dt[x], Bt = bt[x], Dm = dm[x];
      // 1 to 4: the differences.
      int32_t v3 = absDiff(R, bm[x]);
      int32_t v1 =
          min2(min2(v3, absDiff(R, bm[x - 1])),
               min2(absDiff(R, bm[x + 1]), min2(absDiff(R, bmUp[x]), absDiff(R, bmDown[x]))));
      int32_t v2 = min2(absDiff(R, Dm), absDiff(sb[x], sd[x]));
      const int32_t aroundD = (absDiff(R, dm[x - 1]) + absDiff(R, dm[x + 1]) + absDiff(R, dmUp[x]) +
                               absDiff(R, dmDown[x])) >>
                              2;
      const int32_t aroundS = (absDiff(R, sd[x - 1]) + absDiff(R, sd[x + 1]) + absDiff(R, sdUp[x]) +
                               absDiff(R, sdDown[x])) >>
                              2;
      int32_t v0 = min2(v2, min2(aroundD, aroundS));
      // 5 to 13: damp or clear where a frame cannot be trusted. Every value
      // stays within 0..255, so the byte stores between rules change nothing.
      if (R > kRefBright && Bt >= kBrightHot) v1 = v3 = 0;
      if (R <= kRefDark && Dt <= kDarkBlack) {
        v0 = (v0 * R) >> 6;
        v2 = (v2 * R) >> 6;
      }
      if (Dt <= kDarkBlack) {
        v0 >>= 1;
        v2 >>= 1;
      } else if (Dt <= kDarkDim) {
        v0 = 2 * v0 / 3;
        v2 = 2 * v2 / 3;
      }
      if (R > kRefClipped && Dt > darkLimit) v0 = v2 = 0;
      if (Bt > hotLimit && R > midLimit && v3 < midLimit) v1 = v3 = 0;
      if (R > kRefLight && Dt > kDarkLight) {
        for (int32_t twice = 0; twice < 2; ++twice) {
          v0 = (kDampTop - R) * v0 / kDampDivisor;
          v2 = (kDampTop - R) * v2 / kDampDivisor;
        }
      }
      if (R <= kRefBlack) v0 = v2 = (Dt > R && Dt > kDarkOverBlack) ? kUnknownDiff : 0;
      if (R <= kRefDark && Bt < R) v1 = v3 = kUnknownDiff;
      if (Dt < R && Dm > R) {
        v0 = v0 * Dt / R;
        v2 = v2 * Dt / R;
      }
      p0[x] = uint8_t(v0);
      p1[x] = uint8_t(v1);
      p2[x] = uint8_t(v2);
      p3[x] = uint8_t(v3);
    }
  }
  return nullptr;
}

void* gstChromaDiffTask(void* arg) {
  const GstDiffBand* band = static_cast<const GstDiffBand*>(arg);
  const HdrEngine* e = band->engine;
  const PlanarImage* ref = e->thumbCopies[e->refIndex];
  const PlanarImage* bright = e->thumbCopies[e->brightIndex];
  int32_t x0, x1, y0, y1;
  handledSpan(band, &x0, &x1, &y0, &y1);
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* r = rowAt(ref, 0, y);
    const uint8_t* ur = rowAt(ref, 1, y);
    const uint8_t* vr = rowAt(ref, 2, y);
    const uint8_t* ub = rowAt(bright, 1, y);
    const uint8_t* vb = rowAt(bright, 2, y);
    uint8_t* p4 = band->planes[4] + ptrdiff_t(y) * band->width;
    for (int32_t x = x0; x < x1; ++x) {
      const bool change = absDiff(ur[x], ub[x]) + absDiff(vr[x], vb[x]) > kChromaChange;
      p4[x] = r[x] <= kRefDark && change ? 255 : 0;
    }
  }
  return nullptr;
}
