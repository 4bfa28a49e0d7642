// grid_refine.cc: the main path of the grid refinement, step by step, and
// the entry that chooses it or the single-frame fallback.
//
// Grids g0, g1, g2 and the copies S0..S3 are W x H i16 planes of pitch W;
// the ghost weights and the engine's masks have pitch P; masks made here
// are W x H bytes of pitch W unless they are GRAY8 images (their own pitch)
// or the step names pitch P. Blends are the fixed-point forms of the
// planning stages: (k a + (64 - k) b + 32) >> 6 and (s a + (256 - s) b +
// 128) >> 8, in 32 bits with arithmetic shifts.
#include "fusion/grid_refine.h"

#include "fusion/grid_refine_internal.h"
#include "image/alloc.h"
#include "image/components.h"
#include "image/copy.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kGuidedRadius = 16;
constexpr double kGuidedEps = 4.0;
constexpr int32_t kGuidedMode = 1;
constexpr int32_t kBlendOne = 64;
constexpr int32_t kSmoothOne = 256;
constexpr int32_t kEdgeLevel = 32;     // a luma step that counts as an edge
constexpr int32_t kMeanRadius = 8;     // the 17 x 17 means of the grids
constexpr int32_t kLabelCapacity = 255;

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// ---- Masks and labelling ----

// 255 on every pixel of each 8-connected component of mask (W x H, pitch
// W) whose area is below minArea is cleared; with big, a component larger
// than bigArea is set in big on its pixels. false when the labeller cannot
// be made or run (nothing changed).
bool pruneComponents(CvxMemHandle mem, uint8_t* mask, int32_t w, int32_t h, int32_t minArea,
                     uint8_t* big, int32_t bigArea) {
  Labeler lab{};
  if (mskLabelerCreate(mem, &lab, 0, 0, w, h, w, h, kLabelCapacity) != HDR_OK) return false;
  const int32_t count = mskLabel(mem, &lab, mask, 8, 255, 1);
  if (count < 0) {
    mskLabelerDestroy(mem, &lab);
    return false;
  }
  for (int32_t i = 0; i < count && i < lab.capacity; ++i) {
    const BlobRecord& b = lab.records[i];
    const bool small = b.area < minArea;
    const bool large = !small && big != nullptr && b.area > bigArea;
    if (!small && !large) continue;
    const uint16_t label = uint16_t(i + 1);
    for (int32_t y = b.minY; y <= b.maxY; ++y) {
      const uint16_t* l = lab.labelMap + int64_t(y) * w;
      uint8_t* m = small ? mask + int64_t(y) * w : big + int64_t(y) * w;
      for (int32_t x = b.minX; x <= b.maxX; ++x) {
        if (l[x] == label) m[x] = small ? 0 : 255;
      }
    }
  }
  mskLabelerDestroy(mem, &lab);
  return true;
}

// ---- Steps ----

// Step 4: where the reference is flat (no edge within 5) and the darkest
// frame's weight is low nearby, the filtered g0 goes back to the
// unfiltered S0 when they differ by 1, halfway when by 2.
void restoreFlat(const FusRefine& r) {
  int16_t* q = imgMemAllocArray<int16_t>(r.mem, r.plane);
  uint8_t* edge = imgMemAllocZeroed<uint8_t>(r.mem, r.n);
  if (q != nullptr && edge != nullptr) {
    CvxMemCpy(q, r.wD, size_t(r.plane) * sizeof(int16_t));
  }
  if (q == nullptr || edge == nullptr ||
      fltBoxMeanS16(r.mem, q, r.w, r.h, r.p, 5, FLT_BOX_MEAN_TWICE) != HDR_OK) {
    imgMemRelease(r.mem, q);
    imgMemRelease(r.mem, edge);
    return;
  }
  for (int32_t y = 1; y < r.h - 1; ++y) {
    const uint8_t* c = r.lumaRow(r.ref, y);
    const uint8_t* up = r.lumaRow(r.ref, y - 1);
    const uint8_t* down = r.lumaRow(r.ref, y + 1);
    uint8_t* e = edge + int64_t(y) * r.w;
    for (int32_t x = 1; x < r.w - 1; ++x) {
      if (absI(down[x] - up[x]) + absI(c[x - 1] - c[x + 1]) > kEdgeLevel) e[x] = 255;
    }
  }
  mskErode(edge, r.w, r.w, r.h, 1);
  mskDilate(edge, r.w, r.w, r.h, 5);
  for (int32_t y = 0; y < r.h; ++y) {
    const int16_t* qr = q + int64_t(y) * r.p;
    const uint8_t* e = edge + int64_t(y) * r.w;
    const int16_t* s0 = r.gridRow(r.S[0], y);
    int16_t* g0 = r.gridRow(r.g[0], y);
    for (int32_t x = 0; x < r.w; ++x) {
      if (e[x] != 0 || qr[x] >= 32) continue;
      const int32_t d = s0[x] - g0[x];
      if (absI(d) <= 1) {
        g0[x] = s0[x];
      } else if (absI(d) == 2) {
        g0[x] = int16_t((s0[x] + g0[x]) >> 1);
      }
    }
  }
  imgMemRelease(r.mem, q);
  imgMemRelease(r.mem, edge);
}

// Steps 5 and 6: g1 as its 17 x 17 mean, leaning back to the unfiltered S2
// where the darkest frame is bright (t = clamp(Yd - 128, 0, 63)).
void smoothDark(const FusRefine& r) {
  fltBoxMeanS16(r.mem, r.g[1], r.w, r.h, r.w, kMeanRadius, FLT_BOX_MEAN);
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* yd = r.lumaRow(r.dark, y);
    const int16_t* s2 = r.gridRow(r.S[2], y);
    int16_t* g1 = r.gridRow(r.g[1], y);
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t t = yd[x] < 128 ? 0 : minI(yd[x] - 128, 63);
      g1[x] = int16_t((t * s2[x] + (kBlendOne - t) * g1[x] + 32) >> 6);
    }
  }
}

// Guided(guide, S0 = copy of grid, grid).
int32_t guided(const FusRefine& r, const PlanarImage* guide, int16_t* grid) {
  CvxMemCpy(r.S[0], grid, size_t(r.n) * sizeof(int16_t));
  return fltGuidedBandsU16(r.mem, guide, reinterpret_cast<const uint16_t*>(r.S[0]), kGuidedRadius,
                           nullptr, reinterpret_cast<uint16_t*>(grid), kGuidedEps, kGuidedMode,
                           r.w);
}

// Step 11: S2 takes the filtered g1 where its own smoothed gradient is
// strong (the scratch image holds the gradient).
void darkCopyBlend(const FusRefine& r) {
  PlanarImage* g = r.scratch;
  fusGradientMap(r.S[2], r.w, r.h, g->plane[0], g->pitch[0]);
  if (fltBoxMeanU8(r.mem, g->plane[0], r.w, r.h, g->pitch[0], 3, FLT_BOX_MEAN) != HDR_OK) return;
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* gr = g->plane[0] + int64_t(y) * g->pitch[0];
    const int16_t* g1 = r.gridRow(r.g[1], y);
    int16_t* s2 = r.gridRow(r.S[2], y);
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t e = minI(gr[x], kBlendOne);
      s2[x] = int16_t(((kBlendOne - e) * s2[x] + e * g1[x] + 32) >> 6);
    }
  }
}

// Step 12.1: g0 keeps its filtered value only away from dark reference
// areas beside bright spots and from the brightest frame's sure ghosts.
// M1 marks where T = 0, T the reference weight made 256 wherever the
// darkest weight exceeds 15 (so T = 0 where wD <= 15 and wR = 0).
void finalRef(const FusRefine& r) {
  HdrEngine* e = r.e;
  uint8_t* m0 = imgMemAllocArray<uint8_t>(r.mem, r.plane);
  uint8_t* m1 = imgMemAllocZeroed<uint8_t>(r.mem, r.plane);
  if (m0 == nullptr || m1 == nullptr) {
    imgMemRelease(r.mem, m0);
    imgMemRelease(r.mem, m1);
    return;
  }
  for (int32_t y = 0; y < r.h; ++y) {
    const int64_t o = int64_t(y) * r.p;
    for (int32_t x = 0; x < r.w; ++x) {
      if (r.wD[o + x] <= 15 && r.wR[o + x] == 0) m1[o + x] = 255;
    }
  }
  mskDilate(m1, r.p, r.w, r.h, 16);
  CvxMemSet(m0, 255, size_t(r.plane));
  const int32_t dark = e->shadowLevel + 31;
  for (int32_t y = 0; y < r.h; ++y) {
    const int64_t o = int64_t(y) * r.p;
    const uint8_t* yr = r.lumaRow(r.ref, y);
    for (int32_t x = 0; x < r.w; ++x) {
      if (m1[o + x] != 0 && yr[x] <= dark && e->brightSpotMask[o + x] != 0) m0[o + x] = 0;
    }
  }
  CvxMemCpy(m1, e->ghostMaskBrightSure, size_t(r.plane));
  mskDilate(m1, r.p, r.w, r.h, 16);
  for (int64_t i = 0; i < r.plane; ++i) {
    if (m1[i] != 0) m0[i] = 0;
  }
  if (fltBoxMeanU8(r.mem, m0, r.w, r.h, r.p, 16, FLT_BOX_MEAN_TWICE) == HDR_OK) {
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* m = m0 + int64_t(y) * r.p;
      const int16_t* s1 = r.gridRow(r.S[1], y);
      int16_t* g0 = r.gridRow(r.g[0], y);
      for (int32_t x = 0; x < r.w; ++x) {
        const int32_t k = maxI((m[x] >> 1) - 64, 0);
        g0[x] = int16_t(((kBlendOne - k) * s1[x] + k * g0[x] + 32) >> 6);
      }
    }
  }
  imgMemRelease(r.mem, m0);
  imgMemRelease(r.mem, m1);
}

// Step 12.2: g1 and the model keep the filtered values only near the
// darkest frame's weight (N: where T = wD, made 256 where wB > 15 unless
// ghostDarkBlack, is positive); elsewhere both give S2. The intercept is
// worked in 64 bits and kept as its low 32 bits.
void finalDark(const FusRefine& r) {
  HdrEngine* e = r.e;
  uint8_t* n = imgMemAllocArray<uint8_t>(r.mem, r.plane);
  if (n == nullptr) return;
  const bool black = e->ghostDarkBlack != 0;
  for (int32_t y = 0; y < r.h; ++y) {
    const int64_t o = int64_t(y) * r.p;
    for (int32_t x = 0; x < r.w; ++x) {
      const bool set = r.wD[o + x] > 0 || (!black && r.wB[o + x] > 15);
      n[o + x] = set ? 255 : 0;
    }
  }
  mskErode(n, r.p, r.w, r.h, 4);
  mskDilate(n, r.p, r.w, r.h, 4);
  if (fltBoxMeanU8(r.mem, n, r.w, r.h, r.p, 16, FLT_BOX_MEAN) == HDR_OK) {
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* m = n + int64_t(y) * r.p;
      const uint8_t* yd = r.lumaRow(r.dark, y);
      const int16_t* s2 = r.gridRow(r.S[2], y);
      int16_t* g1 = r.gridRow(r.g[1], y);
      const int16_t* a = reinterpret_cast<const int16_t*>(e->darkOffsetSlope) + int64_t(y) * r.w;
      int32_t* b = e->darkOffsetIntercept + int64_t(y) * r.w;
      for (int32_t x = 0; x < r.w; ++x) {
        const int32_t k = maxI((m[x] >> 1) - 64, 0);
        g1[x] = int16_t((k * g1[x] + (kBlendOne - k) * s2[x] + 32) >> 6);
        const int64_t model = int64_t(s2[x]) * 1024 - int64_t(a[x]) * yd[x];
        b[x] = int32_t((k * int64_t(b[x]) + (kBlendOne - k) * model + 32) >> 6);
      }
    }
  }
  imgMemRelease(r.mem, n);
}

// Step 12.3: g2 keeps its filtered value where the brightest weight is
// high (N2 = the low 8 bits of wB >> 1, smoothed, k = max(N2 - 64, 0)).
void finalBright(const FusRefine& r) {
  uint8_t* n2 = imgMemAllocArray<uint8_t>(r.mem, r.n);
  if (n2 == nullptr) return;
  for (int32_t y = 0; y < r.h; ++y) {
    const int16_t* wb = r.wB + int64_t(y) * r.p;
    uint8_t* m = n2 + int64_t(y) * r.w;
    for (int32_t x = 0; x < r.w; ++x) m[x] = uint8_t(wb[x] >> 1);
  }
  if (fltBoxMeanU8(r.mem, n2, r.w, r.h, r.w, kMeanRadius, FLT_BOX_MEAN) == HDR_OK) {
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* m = n2 + int64_t(y) * r.w;
      const int16_t* s3 = r.gridRow(r.S[3], y);
      int16_t* g2 = r.gridRow(r.g[2], y);
      for (int32_t x = 0; x < r.w; ++x) {
        const int32_t k = maxI(m[x] - 64, 0);
        g2[x] = int16_t(((kBlendOne - k) * s3[x] + k * g2[x] + 32) >> 6);
      }
    }
  }
  imgMemRelease(r.mem, n2);
}

// Rule 13.1: 255 where Yr + ((|Vr - 128| + |Ur - 128|) >> 1) + 3 (Ur - 128)
// >= 193 (bright, or bluish).
void bluishMask(const FusRefine& r, uint8_t* b) {
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* yr = r.lumaRow(r.ref, y);
    const uint8_t* ur = r.ref->plane[1] + int64_t(y) * r.ref->pitch[1];
    const uint8_t* vr = r.ref->plane[2] + int64_t(y) * r.ref->pitch[2];
    uint8_t* m = b + int64_t(y) * r.w;
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t u = ur[x] - 128, v = vr[x] - 128;
      m[x] = yr[x] + ((absI(v) + absI(u)) >> 1) + 3 * u >= 193 ? 255 : 0;
    }
  }
}

// Rule 13.7 on a luma image, gated by b, into the cleared t (pitch W):
// fine texture (S > 16 and S > 2 D) below 192, away from a 2-pixel frame.
void textureMask(const FusRefine& r, const PlanarImage* luma, const uint8_t* b, uint8_t* t) {
  if (r.w <= 4 || r.h <= 4) return;
  const int32_t pitch = luma->pitch[0];
  for (int32_t y = 2; y < r.h - 2; ++y) {
    const uint8_t* l = luma->plane[0] + int64_t(y) * pitch;
    for (int32_t x = 2; x < r.w - 2; ++x) {
      const int32_t c = l[x];
      const int32_t s = absI(c - l[x - 1]) + absI(c - l[x + 1]) + absI(c - l[x - pitch]) +
                        absI(c - l[x + pitch]);
      const int32_t d = absI(l[x - 2] - l[x + 2]) + absI(l[x - 2 * pitch] - l[x + 2 * pitch]);
      if (s > 16 && c < 192 && s > 2 * d && b[int64_t(y) * r.w + x] != 0) {
        t[int64_t(y) * r.w + x] = 255;
      }
    }
  }
}

// Rule 13.8: closed by 3, components below 50 pixels removed, grown by 2
// and averaged over 5 x 5. false when the labeller or the mean fails.
bool treatTexture(const FusRefine& r, uint8_t* t) {
  mskDilate(t, r.w, r.w, r.h, 3);
  mskErode(t, r.w, r.w, r.h, 3);
  if (!pruneComponents(r.mem, t, r.w, r.h, 50, nullptr, 0)) return false;
  mskDilate(t, r.w, r.w, r.h, 2);
  return fltBoxMeanU8(r.mem, t, r.w, r.h, r.w, 2, FLT_BOX_MEAN) == HDR_OK;
}

// Rule 13.9: grid = ((256 - s) grid + s mean + 128) >> 8 where s = 2 (t -
// 128) > 0, mean its 17 x 17 mean. false when the mean cannot be made.
bool smoothByTexture(const FusRefine& r, int16_t* grid, const uint8_t* t) {
  int16_t* mean = imgMemAllocArray<int16_t>(r.mem, r.n);
  if (mean == nullptr) return false;
  CvxMemCpy(mean, grid, size_t(r.n) * sizeof(int16_t));
  const bool ok = fltBoxMeanS16(r.mem, mean, r.w, r.h, r.w, kMeanRadius, FLT_BOX_MEAN) == HDR_OK;
  for (int64_t i = 0; ok && i < r.n; ++i) {
    const int32_t s = 2 * (t[i] - 128);
    if (s > 0) grid[i] = int16_t(((kSmoothOne - s) * grid[i] + s * mean[i] + 128) >> 8);
  }
  imgMemRelease(r.mem, mean);
  return ok;
}

// Working planes of step 13, all released together.
struct BluishPlanes {
  uint8_t* b = nullptr;
  PlanarImage* x = nullptr;
  PlanarImage* xc = nullptr;
  uint8_t* x1 = nullptr;
  uint8_t* x2 = nullptr;
  uint8_t* t1 = nullptr;
  void releaseEdges(CvxMemHandle mem) {
    imgDestroy(&x, mem);
    imgDestroy(&xc, mem);
    imgMemRelease(mem, x1);
    imgMemRelease(mem, x2);
  }
  void release(CvxMemHandle mem) {
    releaseEdges(mem);
    imgMemRelease(mem, b);
    imgMemRelease(mem, t1);
  }
};

// Steps 13.2 to 13.5: B widened by the large flat areas (no edge nearby):
// bright ones, and beside very large ones the bluish or saturated ones.
bool widenByFlatAreas(const FusRefine& r, BluishPlanes& m) {
  if (imgCreate(&m.x, r.w, r.h, IMG_FMT_GRAY8, r.mem) != HDR_OK) return false;
  m.x1 = imgMemAllocArray<uint8_t>(r.mem, r.n);
  m.x2 = imgMemAllocZeroed<uint8_t>(r.mem, r.n);
  if (m.x1 == nullptr || m.x2 == nullptr) return false;
  const int32_t xp = m.x->pitch[0];
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* c = r.lumaRow(r.ref, y);
    const uint8_t* up = r.lumaRow(r.ref, y > 0 ? y - 1 : 0);
    const uint8_t* down = r.lumaRow(r.ref, y < r.h - 1 ? y + 1 : r.h - 1);
    uint8_t* e = m.x->plane[0] + int64_t(y) * xp;
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t left = c[x > 0 ? x - 1 : 0], right = c[x < r.w - 1 ? x + 1 : r.w - 1];
      e[x] = absI(up[x] - down[x]) + absI(left - right) > kEdgeLevel ? 255 : 0;
    }
  }
  if (imgClone(&m.xc, m.x, r.mem) != HDR_OK) return false;
  mskDilate(m.x->plane[0], xp, r.w, r.h, 2);
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* e = m.x->plane[0] + int64_t(y) * xp;
    uint8_t* f = m.x1 + int64_t(y) * r.w;
    for (int32_t x = 0; x < r.w; ++x) f[x] = e[x] == 0 ? 255 : 0;
  }
  mskErode(m.x1, r.w, r.w, r.h, 3);
  mskDilate(m.x1, r.w, r.w, r.h, 3);
  const int64_t area = r.n;
  if (!pruneComponents(r.mem, m.x1, r.w, r.h, int32_t(area / 30), m.x2, int32_t(area / 20))) {
    return false;
  }
  mskDilate(m.x1, r.w, r.w, r.h, 4);
  const int32_t cp = m.xc->pitch[0];
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* c = m.xc->plane[0] + int64_t(y) * cp;
    uint8_t* f = m.x1 + int64_t(y) * r.w;
    for (int32_t x = 0; x < r.w; ++x) {
      if (c[x] != 0) f[x] = 0;
    }
  }
  mskDilate(m.x2, r.w, r.w, r.h, 2);
  mskErode(m.x->plane[0], xp, r.w, r.h, 2);
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* e = m.x->plane[0] + int64_t(y) * xp;
    const uint8_t* yr = r.lumaRow(r.ref, y);
    const uint8_t* ur = r.ref->plane[1] + int64_t(y) * r.ref->pitch[1];
    const uint8_t* f1 = m.x1 + int64_t(y) * r.w;
    uint8_t* f2 = m.x2 + int64_t(y) * r.w;
    uint8_t* b = m.b + int64_t(y) * r.w;
    for (int32_t x = 0; x < r.w; ++x) {
      if (e[x] != 0) f2[x] = 0;
      const int32_t t = yr[x] + 2 * absI(ur[x] - 128);
      if ((f1[x] != 0 && yr[x] > 140) || (f2[x] != 0 && t > 96)) b[x] = 255;
    }
  }
  return true;
}

// Step 13: g0 smoothed where the reference is finely textured inside
// bright bluish areas. Skipped as a whole when a plane cannot be had.
void smoothBluishRef(const FusRefine& r) {
  BluishPlanes m;
  m.b = imgMemAllocArray<uint8_t>(r.mem, r.n);
  bool ok = m.b != nullptr;
  if (ok) {
    bluishMask(r, m.b);
    ok = widenByFlatAreas(r, m);
  }
  m.releaseEdges(r.mem);
  if (ok) {
    mskDilate(m.b, r.w, r.w, r.h, 2);
    mskErode(m.b, r.w, r.w, r.h, 2);
    m.t1 = imgMemAllocZeroed<uint8_t>(r.mem, r.n);
    ok = m.t1 != nullptr;
  }
  if (ok) {
    textureMask(r, r.ref, m.b, m.t1);
    if (treatTexture(r, m.t1)) smoothByTexture(r, r.g[0], m.t1);
  }
  m.release(r.mem);
}

// Step 14: the same smoothing of g2 on the brightest frame's texture,
// gated by the reference's bluish mask alone.
void smoothBluishBright(const FusRefine& r) {
  uint8_t* b = imgMemAllocArray<uint8_t>(r.mem, r.n);
  uint8_t* t = imgMemAllocZeroed<uint8_t>(r.mem, r.n);
  if (b != nullptr && t != nullptr) {
    bluishMask(r, b);
    mskDilate(b, r.w, r.w, r.h, 2);
    mskErode(b, r.w, r.w, r.h, 2);
    textureMask(r, r.bright, b, t);
    if (treatTexture(r, t)) smoothByTexture(r, r.g[2], t);
  }
  imgMemRelease(r.mem, b);
  imgMemRelease(r.mem, t);
}

// Step 15: g0 moves toward its 17 x 17 mean in flat bright areas that the
// reference holds, with bright warm chroma (Ur > 128), by the smoothed
// mask F. 0, or HDR_ERR_NOMEM when an image or a mean cannot be had.
int32_t smoothFlatBright(const FusRefine& r) {
  PlanarImage* d = nullptr;
  PlanarImage* f = nullptr;
  int16_t* mean = nullptr;
  int32_t rc = HDR_ERR_NOMEM;
  if (imgCreate(&d, r.w, r.h, IMG_FMT_GRAY8, r.mem) != HDR_OK ||
      imgCreate(&f, r.w, r.h, IMG_FMT_GRAY8, r.mem) != HDR_OK) {
    imgDestroy(&d, r.mem);
    return rc;
  }
  const int32_t dp = d->pitch[0], fp = f->pitch[0];
  for (int32_t y = 0; y < r.h; ++y) {
    CvxMemCpy(d->plane[0] + int64_t(y) * dp, r.lumaRow(r.ref, y), size_t(r.w));
  }
  rc = fltBoxMeanU8(r.mem, d->plane[0], r.w, r.h, dp, 4, FLT_BOX_MEAN);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* yr = r.lumaRow(r.ref, y);
      const uint8_t* ur = r.ref->plane[1] + int64_t(y) * r.ref->pitch[1];
      const int16_t* wr = r.wR + int64_t(y) * r.p;
      uint8_t* dm = d->plane[0] + int64_t(y) * dp;
      uint8_t* fm = f->plane[0] + int64_t(y) * fp;
      for (int32_t x = 0; x < r.w; ++x) {
        dm[x] = absI(yr[x] - dm[x]) >= 2 ? 255 : 0;
        fm[x] = wr[x] > 128 && yr[x] > 128 && ur[x] > 128 ? 255 : 0;
      }
    }
    mskDilate(d->plane[0], dp, r.w, r.h, 6);
    mskErode(d->plane[0], dp, r.w, r.h, 4);
    mskErode(f->plane[0], fp, r.w, r.h, 2);
    mskDilate(f->plane[0], fp, r.w, r.h, 2);
    mskErode(f->plane[0], fp, r.w, r.h, 8);
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* dm = d->plane[0] + int64_t(y) * dp;
      uint8_t* fm = f->plane[0] + int64_t(y) * fp;
      for (int32_t x = 0; x < r.w; ++x) {
        if (dm[x] == 0) fm[x] = 0;
      }
    }
    rc = fltBoxMeanU8(r.mem, f->plane[0], r.w, r.h, fp, kMeanRadius, FLT_BOX_MEAN);
  }
  if (rc == HDR_OK) {
    mean = imgMemAllocArray<int16_t>(r.mem, r.n);
    rc = mean != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    CvxMemCpy(mean, r.g[0], size_t(r.n) * sizeof(int16_t));
    rc = fltBoxMeanS16(r.mem, mean, r.w, r.h, r.w, kMeanRadius, FLT_BOX_MEAN);
  }
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < r.h; ++y) {
      const uint8_t* fm = f->plane[0] + int64_t(y) * fp;
      const int16_t* s0 = mean + int64_t(y) * r.w;
      int16_t* g0 = r.gridRow(r.g[0], y);
      for (int32_t x = 0; x < r.w; ++x) {
        if (absI(g0[x] - s0[x]) > 1) {
          g0[x] = int16_t((fm[x] * s0[x] + (kSmoothOne - fm[x]) * g0[x] + 128) >> 8);
        }
      }
    }
  }
  imgMemRelease(r.mem, mean);
  imgDestroy(&d, r.mem);
  imgDestroy(&f, r.mem);
  return rc == HDR_OK ? HDR_OK : HDR_ERR_NOMEM;
}

// The darkest frame's model: one zeroed block of 12 (W + 2)(H + 2) bytes,
// the i16 slopes from its start and the i32 intercepts 2 (W + 2)(H + 2)
// bytes on (a multiple of 4: W is even).
bool makeModel(const FusRefine& r) {
  HdrEngine* e = r.e;
  fusReleaseOffsetModel(r.mem, e);
  const int64_t padded = (int64_t(r.w) + 2) * (int64_t(r.h) + 2);
  uint8_t* block = imgMemAllocZeroed<uint8_t>(r.mem, 12 * padded);
  if (block == nullptr) return false;
  e->darkOffsetSlope = reinterpret_cast<uint16_t*>(block);
  e->darkOffsetIntercept = reinterpret_cast<int32_t*>(block + 2 * padded);
  return true;
}

// Steps 3 to 17 once the first buffers are there.
int32_t refine(const FusRefine& r) {
  HdrEngine* e = r.e;
  int32_t rc = guided(r, r.ref, r.g[0]);
  if (rc != HDR_OK) return rc;
  restoreFlat(r);
  smoothDark(r);
  rc = guided(r, r.dark, r.g[1]);
  if (rc != HDR_OK) return rc;
  rc = fltGuidedBandsU16Pair(r.mem, r.dark, reinterpret_cast<const uint16_t*>(r.g[1]),
                             kGuidedRadius, nullptr, e->darkOffsetSlope, e->darkOffsetIntercept,
                             float(kGuidedEps), kGuidedMode, r.w);
  if (rc != HDR_OK) return rc;
  rc = guided(r, r.bright, r.g[2]);
  if (rc != HDR_OK) return rc;
  fusGridGradientBlend(r.mem, r.S[1], r.g[0], r.S[3], r.g[2], r.wR, r.wB, r.w, r.h, r.p);
  darkCopyBlend(r);
  finalRef(r);
  finalDark(r);
  finalBright(r);
  smoothBluishRef(r);
  smoothBluishBright(r);
  rc = smoothFlatBright(r);
  if (rc != HDR_OK) return rc;
  fusNormaliseWeightPlanes(r);
  fusFillGhostCells(r);
  fusFuseLumaWorking(r.mem, e);
  if (e->rawMode == 1) fusOffsetsToRawGains(r);
  return HDR_OK;
}

int32_t mainPath(CvxMemHandle mem, HdrEngine* e) {
  FusRefine r{};
  if (!fusRefineInputs(mem, e, &r) || e->ghostMaskBrightSure == nullptr ||
      e->brightSpotMask == nullptr || (e->rawMode == 1 && e->linearLut8 == nullptr)) {
    return HDR_ERR_NOMEM;
  }
  int16_t* block = nullptr;
  int32_t rc = HDR_ERR_NOMEM;
  if (imgCreate(&r.scratch, r.w, r.h, IMG_FMT_GRAY8, mem) == HDR_OK) {
    block = imgMemAllocArray<int16_t>(mem, 4 * r.n);
  }
  if (block != nullptr && makeModel(r)) {
    for (int32_t k = 0; k < 4; ++k) r.S[k] = block + k * r.n;
    for (int32_t k = 0; k < 3; ++k) {
      CvxMemCpy(r.S[k + 1], r.g[k], size_t(r.n) * sizeof(int16_t));
    }
    rc = refine(r);
  }
  imgMemRelease(mem, block);
  imgDestroy(&r.scratch, mem);
  return rc;
}

}  // namespace

int32_t fusRefineGrids(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  return engine->status != 0 ? fusRefineFallback(mem, engine) : mainPath(mem, engine);
}

void fusReleaseOffsetModel(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return;
  imgMemRelease(mem, engine->darkOffsetSlope);
  engine->darkOffsetIntercept = nullptr;
}
