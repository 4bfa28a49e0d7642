// correction_maps.cc: raw corrections, guided smoothing, seams, pulls,
// the darkest frame's linear model and the texture rule of bluish areas.
#include "altengine/correction_maps.h"

#include "altengine/edge_blend.h"
#include "altengine/ghost_candidates.h"
#include "altengine/ghost_masks.h"
#include "altengine/mask_view.h"
#include "altengine/plane_view.h"
#include "image/components.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// Guided smoothing of the correction maps.
constexpr int32_t kGuidedRadius = 16;
constexpr double kGuidedEps = 4.0;
// Labeller records of the work-size labellings.
constexpr int32_t kTextureLabels = 255;
// Texture components below this many pixels are dropped.
constexpr int32_t kTextureMinArea = 50;

// Work images of the pass: the filtered maps, then temporaries.
enum CorrImage { kGr, kGd, kGb, kAd, kT0, kT1, kT2, kT3, kT4, kT5, kT6, kCorrImages };

struct Pass {
  AltEngine* e;
  int32_t w, h;
  const PlanarImage* R;  // reference, darkest and brightest work images
  const PlanarImage* Td;
  const PlanarImage* Tb;
  PlanarImage* Cr;  // the corrections (their plane 0)
  PlanarImage* Cd;
  PlanarImage* Cb;
  const PlanarImage* wd;  // blend masks
  const PlanarImage* wr;
  const PlanarImage* wb;
  PlanarImage* img[kCorrImages];
  Labeler lab;
};

inline uint8_t* rowOf(const PlanarImage* img, int32_t y, int32_t p = 0) {
  return img->plane[p] + int64_t(y) * img->pitch[p];
}

int32_t box(CvxMemHandle mem, PlanarImage* img, int32_t radius, int32_t mode) {
  return fltBoxMeanU8(mem, img->plane[0], img->width, img->height, img->pitch[0], radius, mode);
}

// dst = 255 where src >= t, else 0.
void threshold(const PlanarImage* src, PlanarImage* dst, int32_t t) {
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* s = rowOf(src, y);
    uint8_t* d = rowOf(dst, y);
    for (int32_t x = 0; x < src->width; ++x) d[x] = s[x] >= t ? 255 : 0;
  }
}

// Per pixel v = mix(g, v, k), k = min(max((t >> shift) - offset, 0), 64),
// where mask (may be null) is set.
void mixToward(PlanarImage* v, const PlanarImage* g, const PlanarImage* t, int32_t shift,
               int32_t offset, const PlanarImage* mask) {
  for (int32_t y = 0; y < v->height; ++y) {
    uint8_t* vr = rowOf(v, y);
    const uint8_t* gr = rowOf(g, y);
    const uint8_t* tr = rowOf(t, y);
    const uint8_t* mr = mask != nullptr ? rowOf(mask, y) : nullptr;
    for (int32_t x = 0; x < v->width; ++x) {
      if (mr != nullptr && mr[x] == 0) continue;
      const int32_t k = minI(maxI((tr[x] >> shift) - offset, 0), 64);
      vr[x] = imgClampU8(altMix(gr[x], vr[x], k));
    }
  }
}

// Replaces mask by the ring of the cells that lie within 16 of its part
// eroded by 8, without that part (ring is a temporary).
void ringOf(PlanarImage* mask, PlanarImage* core, int32_t w, int32_t h) {
  const GstMask m = altMask(mask), c = altMask(core);
  gstMaskCopy(c, m, w, h);
  mskErode(c.data, c.pitch, w, h, 8);
  gstMaskCopy(m, c, w, h);
  mskDilate(m.data, m.pitch, w, h, 16);
  gstMaskClear(m, c, w, h);
}

// Labels mask (a work-size plane) and clears the components below minArea;
// with setPlane, the components above setArea are set in it. 0 or 4.
int32_t sortComponents(CvxMemHandle mem, Labeler* lab, PlanarImage* mask, int32_t minArea,
                       PlanarImage* setPlane, int64_t setArea) {
  const int32_t n = mskLabel(mem, lab, mask->plane[0], 8, 255, 1);
  if (n < 0) return HDR_ERR_NOMEM;
  const int32_t count = minI(n, lab->capacity);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t area = lab->records[k].area;
    if (area < minArea) {
      gstForComponent(*lab, k, mask->pitch[0], [&](ptrdiff_t i) { mask->plane[0][i] = 0; });
    }
    if (setPlane != nullptr && area > setArea) {
      gstForComponent(*lab, k, setPlane->pitch[0],
                      [&](ptrdiff_t i) { setPlane->plane[0][i] = 255; });
    }
  }
  return HDR_OK;
}

// S = 255 where the reference level plus 3 (U - 128) reaches 193.
void bluishMask(const PlanarImage* R, PlanarImage* S) {
  for (int32_t y = 0; y < R->height; ++y) {
    const uint8_t* Y = rowOf(R, y, 0);
    const uint8_t* U = rowOf(R, y, 1);
    const uint8_t* V = rowOf(R, y, 2);
    uint8_t* s = rowOf(S, y);
    for (int32_t x = 0; x < R->width; ++x) {
      s[x] = altRefLevel(Y[x], U[x], V[x]) + 3 * (U[x] - 128) >= 193 ? 255 : 0;
    }
  }
}

// The texture pull of step 11 or 12 on the correction plane C: fine texture
// of luma inside S (X, closed, small parts dropped, dilated, smoothed) pulls
// C toward its radius-8 mean K.
int32_t texturePull(CvxMemHandle mem, Pass& p, const PlanarImage* luma, const PlanarImage* S,
                    PlanarImage* X, PlanarImage* K, PlanarImage* C) {
  const int32_t w = p.w, h = p.h;
  gstMaskFill(altMask(X), w, h, 0);
  for (int32_t y = 2; y < h - 2; ++y) {
    const uint8_t* l = rowOf(luma, y);
    const uint8_t* s = rowOf(S, y);
    uint8_t* x = rowOf(X, y);
    for (int32_t i = 2; i < w - 2; ++i) {
      if (s[i] != 0 && altFineTexture(l + i, luma->pitch[0])) x[i] = 255;
    }
  }
  gstMaskClose(altMask(X), w, h, 3, 3);
  int32_t rc = sortComponents(mem, &p.lab, X, kTextureMinArea, nullptr, 0);
  if (rc != HDR_OK) return rc;
  mskDilate(X->plane[0], X->pitch[0], w, h, 2);
  rc = box(mem, X, 2, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  altCopyPlane(C->plane[0], C->pitch[0], K->plane[0], K->pitch[0], w, h);
  rc = box(mem, K, 8, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* xr = rowOf(X, y);
    const uint8_t* kr = rowOf(K, y);
    uint8_t* c = rowOf(C, y);
    for (int32_t x = 0; x < w; ++x) {
      if (xr[x] <= 128) continue;
      const int32_t k = 2 * (xr[x] - 128);
      c[x] = imgClampU8((kr[x] * k + c[x] * (256 - k) + 128) >> 8);
    }
  }
  return HDR_OK;
}

// Step 1: the raw corrections against the toned lumas.
void rawCorrections(Pass& p) {
  const AltEngine* e = p.e;
  const PlanarImage* F = e->fused;
  for (int32_t y = 0; y < p.h; ++y) {
    const uint8_t* f = rowOf(F, y);
    const uint8_t* r = rowOf(p.R, y);
    const uint8_t* d = rowOf(p.Td, y);
    const uint8_t* b = rowOf(p.Tb, y);
    uint8_t* cr = rowOf(p.Cr, y);
    uint8_t* cd = rowOf(p.Cd, y);
    uint8_t* cb = rowOf(p.Cb, y);
    for (int32_t x = 0; x < p.w; ++x) {
      cr[x] = imgClampU8(f[x] - int32_t(e->refToneLut[r[x]]) + 128);
      cd[x] = imgClampU8(f[x] - int32_t(e->darkToneLut[d[x]]) + 128);
      cb[x] = imgClampU8(f[x] - b[x] + 128);
    }
  }
}

// Steps 2 to 4: guided maps, flat-area fidelity of the reference, the
// darkest frame's model.
int32_t guidedMaps(CvxMemHandle mem, Pass& p) {
  AltEngine* e = p.e;
  const int32_t w = p.w, h = p.h;
  PlanarImage** t = p.img;
  int32_t rc = fltGuided(mem, p.R, p.Cr, kGuidedRadius, nullptr, t[kGr], kGuidedEps);
  if (rc != HDR_OK) return rc;
  // Where the darkest frame is hardly used and the reference is flat, the
  // filtered map keeps (or halves toward) the raw one.
  PlanarImage* M = t[kT0];
  PlanarImage* E = t[kT1];
  altCopyPlane(p.wd->plane[0], p.wd->pitch[0], M->plane[0], M->pitch[0], w, h);
  rc = box(mem, M, 5, FLT_BOX_MEAN_TWICE);
  if (rc != HDR_OK) return rc;
  altEdgePlane(p.R, E, true);
  mskErode(E->plane[0], E->pitch[0], w, h, 1);
  mskDilate(E->plane[0], E->pitch[0], w, h, 5);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* m = rowOf(M, y);
    const uint8_t* ed = rowOf(E, y);
    const uint8_t* cr = rowOf(p.Cr, y);
    uint8_t* gr = rowOf(t[kGr], y);
    for (int32_t x = 0; x < w; ++x) {
      if (ed[x] != 0 || m[x] >= 32) continue;
      const int32_t d = absI(cr[x] - gr[x]);
      if (d <= 1) {
        gr[x] = cr[x];
      } else if (d == 2) {
        gr[x] = uint8_t((cr[x] + gr[x]) >> 1);
      }
    }
  }
  altCopyPlane(p.Cd->plane[0], p.Cd->pitch[0], t[kAd]->plane[0], t[kAd]->pitch[0], w, h);
  rc = box(mem, t[kAd], 8, FLT_BOX_MEAN);
  if (rc == HDR_OK) rc = fltGuided(mem, p.Td, t[kAd], kGuidedRadius, nullptr, t[kGd], kGuidedEps);
  if (rc == HDR_OK) {
    rc = fltGuidedCoeffs(mem, p.Td, t[kGd], kGuidedRadius, nullptr,
                         reinterpret_cast<uint16_t*>(e->coeffA),
                         reinterpret_cast<uint16_t*>(e->coeffB), kGuidedEps);
  }
  if (rc == HDR_OK) rc = fltGuided(mem, p.Tb, p.Cb, kGuidedRadius, nullptr, t[kGb], kGuidedEps);
  return rc;
}

// Steps 5 to 7: the reference seam, and gradient-weighted mixes.
int32_t seamMixes(CvxMemHandle mem, Pass& p) {
  const int32_t w = p.w, h = p.h;
  PlanarImage** t = p.img;
  PlanarImage* A = t[kT0];
  PlanarImage* B = t[kT1];
  PlanarImage* D = t[kT2];
  threshold(p.wr, A, 128);
  ringOf(A, D, w, h);
  threshold(p.wb, B, 128);
  ringOf(B, D, w, h);
  altMaskAnd(A->plane[0], w, h, A->pitch[0], B->plane[0], B->pitch[0]);
  altGradPlane(p.Cr, D);
  int32_t rc = box(mem, D, 3, FLT_BOX_MEAN_RAISE);
  if (rc != HDR_OK) return rc;
  mixToward(p.Cr, t[kGr], D, 0, 0, A);
  altGradPlane(p.Cb, D);
  rc = box(mem, D, 3, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  mixToward(p.Cb, t[kGb], D, 0, 0, nullptr);
  altGradPlane(p.Cd, D);
  rc = box(mem, D, 3, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  mixToward(p.Cd, t[kGd], D, 0, 0, nullptr);
  return HDR_OK;
}

// Step 8: the reference is pulled toward its filtered map except where
// only the brightest frame is used near the darkest frame's highlights in
// dark reference areas, and away from the brightest frame's use mask.
int32_t referencePull(CvxMemHandle mem, Pass& p) {
  const AltEngine* e = p.e;
  const int32_t w = p.w, h = p.h;
  PlanarImage** t = p.img;
  PlanarImage* X = t[kT0];
  PlanarImage* Z = t[kT1];
  PlanarImage* H = t[kT2];
  PlanarImage* U = t[kT3];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* d = rowOf(p.wd, y);
    const uint8_t* r = rowOf(p.wr, y);
    uint8_t* x = rowOf(X, y);
    for (int32_t i = 0; i < w; ++i) x[i] = d[i] == 0 && r[i] == 0 ? 255 : 0;
  }
  mskDilate(X->plane[0], X->pitch[0], w, h, 16);
  gstMaskCopy(altMask(Z), altMask(e->highlightMask), w, h);
  mskDilate(Z->plane[0], Z->pitch[0], w, h, 32);
  gstMaskCopy(altMask(U), altMask(e->brightUseMask), w, h);
  mskDilate(U->plane[0], U->pitch[0], w, h, 16);
  const int32_t level = e->darkThreshold + 31;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* x = rowOf(X, y);
    const uint8_t* z = rowOf(Z, y);
    const uint8_t* u = rowOf(U, y);
    const uint8_t* r = rowOf(p.R, y);
    uint8_t* hr = rowOf(H, y);
    for (int32_t i = 0; i < w; ++i) {
      const bool pull = x[i] == 0 || z[i] == 0 || r[i] > level;
      hr[i] = pull && u[i] == 0 ? 255 : 0;
    }
  }
  const int32_t rc = box(mem, H, 16, FLT_BOX_MEAN_TWICE);
  if (rc == HDR_OK) mixToward(p.Cr, t[kGr], H, 1, 64, nullptr);
  return rc;
}

// Steps 9 and 10: the darkest frame's model and map, pulled toward the
// filtered map where the darkest or the brightest frame is used; the
// brightest map likewise where it is used.
int32_t modelPulls(CvxMemHandle mem, Pass& p) {
  AltEngine* e = p.e;
  const int32_t w = p.w, h = p.h;
  PlanarImage** t = p.img;
  PlanarImage* Z = t[kT0];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* d = rowOf(p.wd, y);
    const uint8_t* b = rowOf(p.wb, y);
    uint8_t* z = rowOf(Z, y);
    for (int32_t i = 0; i < w; ++i) z[i] = d[i] != 0 || b[i] != 0 ? 255 : 0;
  }
  gstMaskOpen(altMask(Z), w, h, 4);
  int32_t rc = box(mem, Z, 16, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  // The model's offset moves toward that of the map before its pull (the
  // weight is at most 63 here).
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* z = rowOf(Z, y);
    const uint8_t* td = rowOf(p.Td, y);
    const uint8_t* c = rowOf(p.Cd, y);
    const int16_t* ca = e->coeffA + int64_t(y) * w;
    int16_t* cb = e->coeffB + int64_t(y) * w;
    for (int32_t i = 0; i < w; ++i) {
      const int32_t k = maxI((z[i] >> 1) - 64, 0);
      const int32_t offset = (c[i] * 1024 - ca[i] * td[i] + 64) >> 7;
      const int32_t v = (cb[i] * k + (64 - k) * offset + 32) >> 6;
      cb[i] = int16_t(imgClampI32(v, -32768, 32767));
    }
  }
  mixToward(p.Cd, t[kGd], Z, 1, 64, nullptr);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* b = rowOf(p.wb, y);
    uint8_t* z = rowOf(Z, y);
    for (int32_t i = 0; i < w; ++i) z[i] = uint8_t(b[i] >> 1);
  }
  rc = box(mem, Z, 8, FLT_BOX_MEAN);
  if (rc == HDR_OK) mixToward(p.Cb, t[kGb], Z, 0, 64, nullptr);
  return rc;
}

// Steps 11 and 12: fine texture in bright, bluish areas keeps the
// reference and brightest maps near their local means.
int32_t textureRules(CvxMemHandle mem, Pass& p) {
  const int32_t w = p.w, h = p.h;
  const int64_t n = int64_t(w) * h;
  PlanarImage** t = p.img;
  PlanarImage* S = t[kT0];
  PlanarImage* P = t[kT1];
  PlanarImage* Q = t[kT2];
  PlanarImage* T1 = t[kT3];
  PlanarImage* T2 = t[kT4];
  PlanarImage* X = t[kT5];
  PlanarImage* K = t[kT6];
  bluishMask(p.R, S);
  altEdgePlane(p.R, P, false);
  gstMaskCopy(altMask(Q), altMask(P), w, h);
  mskDilate(P->plane[0], P->pitch[0], w, h, 2);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* pr = rowOf(P, y);
    uint8_t* t1 = rowOf(T1, y);
    for (int32_t x = 0; x < w; ++x) t1[x] = pr[x] == 0 ? 255 : 0;
  }
  gstMaskOpen(altMask(T1), w, h, 3);
  gstMaskFill(altMask(T2), w, h, 0);
  int32_t rc = sortComponents(mem, &p.lab, T1, int32_t(n / 30), T2, n / 20);
  if (rc != HDR_OK) return rc;
  mskDilate(T1->plane[0], T1->pitch[0], w, h, 4);
  gstMaskClear(altMask(T1), altMask(Q), w, h);
  gstMaskCopy(altMask(Q), altMask(P), w, h);
  mskErode(Q->plane[0], Q->pitch[0], w, h, 2);
  mskDilate(T2->plane[0], T2->pitch[0], w, h, 2);
  gstMaskClear(altMask(T2), altMask(Q), w, h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* Y = rowOf(p.R, y, 0);
    const uint8_t* U = rowOf(p.R, y, 1);
    const uint8_t* t1 = rowOf(T1, y);
    const uint8_t* t2 = rowOf(T2, y);
    uint8_t* s = rowOf(S, y);
    for (int32_t x = 0; x < w; ++x) {
      if ((t1[x] != 0 && Y[x] > 140) || (t2[x] != 0 && Y[x] + 2 * absI(U[x] - 128) > 96)) {
        s[x] = 255;
      }
    }
  }
  gstMaskClose(altMask(S), w, h, 2, 2);
  rc = texturePull(mem, p, p.R, S, X, K, p.Cr);
  if (rc != HDR_OK) return rc;
  bluishMask(p.R, S);
  gstMaskClose(altMask(S), w, h, 2, 2);
  return texturePull(mem, p, p.Tb, S, X, K, p.Cb);
}

bool passInputsValid(const AltEngine* e) {
  if (e == nullptr || !altValidRole(e->darkIndex) || !altValidRole(e->refIndex) ||
      !altValidRole(e->brightIndex) || e->coeffA == nullptr || e->coeffB == nullptr) {
    return false;
  }
  const PlanarImage* R = e->thumbnails[e->refIndex];
  const PlanarImage* Td = e->thumbnails[e->darkIndex];
  const PlanarImage* Tb = e->thumbnails[e->brightIndex];
  const PlanarImage* const* c = e->corrections;
  return altAllYuv444({R, Td, Tb, c[0], c[1], c[2]}) &&
         altSameSize(R, {Td, Tb, e->fused, c[0], c[1], c[2], e->blendMasks[0], e->blendMasks[1],
                         e->blendMasks[2], e->brightUseMask, e->highlightMask});
}

}  // namespace

void altEdgePlane(const PlanarImage* src, PlanarImage* dst, bool innerOnly) {
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = rowOf(src, y);
    const uint8_t* u = rowOf(src, maxI(y - 1, 0));
    const uint8_t* d = rowOf(src, minI(y + 1, h - 1));
    uint8_t* o = rowOf(dst, y);
    const bool borderRow = y == 0 || y == h - 1;
    for (int32_t x = 0; x < w; ++x) {
      if (innerOnly && (borderRow || x == 0 || x == w - 1)) {
        o[x] = 0;
        continue;
      }
      const int32_t l = c[maxI(x - 1, 0)], r = c[minI(x + 1, w - 1)];
      o[x] = absI(l - r) + absI(u[x] - d[x]) > 32 ? 255 : 0;
    }
  }
}

bool altFineTexture(const uint8_t* p, int32_t pitch) {
  const int32_t c = p[0];
  const int32_t s1 = absI(c - p[-1]) + absI(c - p[1]) + absI(c - p[-pitch]) + absI(c - p[pitch]);
  const int32_t s2 = absI(p[-2] - p[2]) + absI(p[-2 * pitch] - p[2 * pitch]);
  return s1 > 16 && c < 192 && 2 * s2 < s1;
}

int32_t altDetectGhosts(CvxMemHandle mem, AltEngine* e) {
  if (!passInputsValid(e)) return HDR_ERR_PARAM;
  Pass p{};
  p.e = e;
  p.R = e->thumbnails[e->refIndex];
  p.Td = e->thumbnails[e->darkIndex];
  p.Tb = e->thumbnails[e->brightIndex];
  p.Cr = e->corrections[e->refIndex];
  p.Cd = e->corrections[e->darkIndex];
  p.Cb = e->corrections[e->brightIndex];
  p.wd = e->blendMasks[e->darkIndex];
  p.wr = e->blendMasks[e->refIndex];
  p.wb = e->blendMasks[e->brightIndex];
  p.w = p.R->width;
  p.h = p.R->height;
  int32_t rc = HDR_OK;
  for (int32_t i = 0; i < kCorrImages && rc == HDR_OK; ++i) {
    if (imgCreate(&p.img[i], p.w, p.h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    const PlanarImage* t = p.img[kT0];
    rc = mskLabelerCreate(mem, &p.lab, 0, 0, p.w, p.h, t->pitch[0], p.h, kTextureLabels);
  }
  if (rc == HDR_OK) {
    rawCorrections(p);
    rc = guidedMaps(mem, p);
  }
  if (rc == HDR_OK) rc = seamMixes(mem, p);
  if (rc == HDR_OK) rc = referencePull(mem, p);
  if (rc == HDR_OK) rc = modelPulls(mem, p);
  if (rc == HDR_OK) rc = textureRules(mem, p);
  mskLabelerDestroy(mem, &p.lab);
  for (PlanarImage*& img : p.img) imgDestroy(&img, mem);
  return rc;
}
