// ghost_refine.cc: the last step of ghost detection. Dark candidate
// components are decided one by one (paint as a certain ghost, or mark as a
// possible one), bright candidates follow, frames whose registration failed
// are dropped, the decisions are brought to thumbnail resolution, the borders
// between the frames are refined by two graph cuts, and the per-frame weights,
// masks, densities and final cell planes are left in the engine.
#include <initializer_list>

#include "align/ghost.h"
#include "align/ghost_planes.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/mask_ops.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kSaturated = 253;    // luma (or K cell) counted as saturated
constexpr int32_t kBrightRef = 226;    // reference block counted as bright
constexpr int32_t kHotBright = 240;    // brightest block too hot for a certain bright ghost
constexpr int32_t kDarkFaceLuma = 16;  // faces at or below are very dark
constexpr int32_t kDarkBlackLimit = 100;
constexpr int32_t kSourceHoleArea = 36;
constexpr int32_t kSaturationMinArea = 96;
constexpr int32_t kRefBrightLevel = 225;  // RB
constexpr int32_t kRefVeryBright = 249;   // RV
constexpr int32_t kRefBlack = 64;         // RK, and the lowest shadow level
constexpr int32_t kBlueChroma = 120;      // N: saturated and U below this
constexpr int32_t kSaturatedMove = 10;    // E0 components moved to ghostSaturated
constexpr int32_t kVariantSmallRb = 251;  // mode 1024: small RB components
constexpr int32_t kOverlapMargin = 16;
constexpr int32_t kOverlapBright = 208;
constexpr int32_t kOverlapDark = 64;
constexpr int32_t kFullWeight = 256;
constexpr int32_t kFaceMaskLevel = 8;
constexpr int32_t kFaceBrightLuma = 141;
constexpr int32_t kGuideRadius = 4;
constexpr double kGuideEps = 2.0;
constexpr int32_t kDensityRadius = 8;
// Mask block planes: E0 .. E7.
constexpr int32_t kMaskPlanes = 8;
constexpr int32_t kCellWork = 5;   // F, S, K, M2 and an eroded copy
constexpr int32_t kPixelWork = 8;  // RB, RV, RD, RK, N, T and two scratch planes

// Everything one refinement works with.
struct Refine {
  CvxMemHandle mem;
  HdrEngine* e;
  const uint16_t* refMap;
  const uint16_t* brightMap;
  GstPlanes* pl;
  int32_t cp, rp, w, h, p;
  int64_t c;
  bool faces;
  bool variant;  // mode 1024
  uint8_t *F, *S, *K, *M2, *CE;
  uint8_t *RB, *RV, *RD, *RK, *N, *T, *TMP, *UP;
  uint16_t* G;
  uint8_t* E[kMaskPlanes];
  Labeler la, lb, lp;
  int64_t darkArea;   // summed area of the dark candidate components
  int32_t blackSum;   // darkBlackCells of the painted components
  int64_t darkCells;  // ghostCellsDark cells counted in step 9
  bool dropDark;

  GstMask px(uint8_t* d) const { return GstMask{d, p}; }
  GstMask cell(uint8_t* d) const { return GstMask{d, cp}; }
  GstMask wide(uint8_t* d) const { return GstMask{d, w}; }
};

inline const uint8_t* planeRow(const PlanarImage* img, int32_t k, int32_t y) {
  return img->plane[k] + ptrdiff_t(y) * img->pitch[k];
}
inline int32_t dist128(int32_t v) { return v < 128 ? 128 - v : v - 128; }

// Step 1: the decision cell planes and the labellings of the dark planes.
int32_t decisionCells(Refine& r) {
  HdrEngine* e = r.e;
  if (e->faceRectMask != nullptr) {
    const PlanarImage* f = e->faceRectMask;
    gstQuarterMap(f->plane[0], f->width < r.w ? f->width : r.w, f->height < r.h ? f->height : r.h,
                  f->pitch[0], r.F, r.cp, r.rp, r.cp);
    for (int64_t i = 0; i < r.c; ++i) r.F[i] = r.F[i] != 0 ? 255 : 0;
  }
  gstQuarterMap(e->brightSpotMask, r.w, r.h, r.p, r.S, r.cp, r.rp, r.cp);
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* luma = planeRow(ref, 0, y);
    uint8_t* k = r.TMP + ptrdiff_t(y) * r.p;
    for (int32_t x = 0; x < r.w; ++x) k[x] = luma[x] >= kSaturated ? 255 : 0;
  }
  gstMaskOpen(r.px(r.TMP), r.w, r.h, 1);
  const int32_t n = gstLabel8(r.mem, &r.lp, r.TMP);
  if (n < 0) return HDR_ERR_NOMEM;
  mskClearSmallBoxes(&r.lp, n, r.TMP, r.p, kSaturationMinArea);
  gstQuarterMap(r.TMP, r.w, r.h, r.p, r.K, r.cp, r.rp, r.cp);
  if (gstLabel8(r.mem, &r.la, r.pl->darkSourceCells) < 0) return HDR_ERR_NOMEM;
  if (gstLabel8(r.mem, &r.lb, r.pl->darkGhostCells) < 0) return HDR_ERR_NOMEM;
  e->bypass = 0;
  return HDR_OK;
}

// Step 2: every dark candidate component is decided.
void decideDarkCandidates(Refine& r) {
  HdrEngine* e = r.e;
  GstPlanes* pl = r.pl;
  for (int32_t k = 0; k < r.lb.count; ++k) {
    const BlobRecord& b = r.lb.records[k];
    GstDarkCounts n{};
    n.area = b.area;
    n.boxWidth = b.maxX - b.minX;
    n.boxHeight = b.maxY - b.minY;
    gstForComponent(r.lb, k, r.cp, [&](ptrdiff_t i) {
      n.sourceCells += pl->darkSourceCells[i] != 0;
      n.brightCandidates += pl->brightGhostCells[i] != 0;
      n.blackCells += pl->darkBlackCells[i] != 0;
      n.spotCells += r.S[i] != 0;
      n.faceCells += r.F[i] != 0;
      // Saturation from the reference block, or with faces from the
      // saturated reference pixels that survived the clean-up.
      n.saturatedCells += (r.faces ? r.K[i] : r.refMap[i]) >= kSaturated;
      n.brightCells += r.refMap[i] >= kBrightRef;
    });
    const GstDarkAction action = gstDecideDarkComponent(n, int32_t(r.c), r.cp, r.rp, r.faces,
                                                        e->mode, e->faceLuma, &e->bypass);
    gstForComponent(r.lb, k, r.cp, [&](ptrdiff_t i) {
      if (action == kGstPaint) {
        e->ghostCellsDarkSure[i] = 255;
        pl->darkGhostCells[i] = 0;
        pl->darkSourceCells[i] = 255;
      } else {
        e->ghostCellsDark[i] = 255;
        if (action == kGstMarkBoth) r.M2[i] = 255;
      }
    });
    if (action == kGstPaint) r.blackSum += n.blackCells;
    e->ghostBrightRefCells += n.brightCells;
    r.darkArea += b.area;
  }
}

// Step 3: dark source areas that hold clipped candidates become possible
// ghosts; the others give up their candidate cells.
void cleanDarkSource(Refine& r) {
  GstPlanes* pl = r.pl;
  HdrEngine* e = r.e;
  mskErode(pl->darkGhostCells, r.cp, r.cp, r.rp, 4);
  for (int32_t k = 0; k < r.la.count; ++k) {
    int32_t clipped = 0;
    gstForComponent(r.la, k, r.cp, [&](ptrdiff_t i) {
      clipped += pl->darkGhostCells[i] != 0 && pl->refClippedCells[i] != 0;
    });
    gstForComponent(r.la, k, r.cp, [&](ptrdiff_t i) {
      if (clipped < 3) {
        pl->darkSourceCells[i] = pl->darkGhostCells[i] == 0 ? 255 : 0;
      } else {
        pl->darkSourceCells[i] = 0;
        e->ghostCellsDark[i] = 255;
        e->ghostCellsDarkSure[i] = 0;
      }
    });
  }
  if (r.blackSum > kDarkBlackLimit) e->ghostDarkBlack = 1;
}

// Steps 4 and 5: bright candidates until one covers more than half the grid.
int32_t decideBrightCandidates(Refine& r) {
  GstPlanes* pl = r.pl;
  HdrEngine* e = r.e;
  uint8_t* brightGhost = pl->brightGhostCells;
  if ((e->excludedFrames & 3) == 2) {
    CvxMemSet(brightGhost, 0, size_t(r.c));
  } else {
    gstMaskOr(r.cell(brightGhost), r.cell(e->ghostCellsDark), r.cp, r.rp);
  }
  if (gstLabel8(r.mem, &r.lb, brightGhost) < 0) return HDR_ERR_NOMEM;
  int64_t brightSum = 0;
  for (int32_t k = 0; k < r.lb.count; ++k) {
    const int32_t a = r.lb.records[k].area;
    if (2 * int64_t(a) > r.c) {
      for (int64_t i = 0; i < r.c; ++i) {
        if (brightGhost[i] == 0) continue;
        e->ghostCellsBright[i] = 255;
        pl->brightSourceCells[i] = 0;
      }
      brightSum = 0;
      break;
    }
    int32_t source = 0, dark = 0, hot = 0;
    gstForComponent(r.lb, k, r.cp, [&](ptrdiff_t i) {
      source += pl->brightSourceCells[i] != 0;
      dark += pl->darkSourceCells[i] != 0;
      hot += r.brightMap[i] > kHotBright;
    });
    const bool sure = 2 * source > a && dark == 0 && hot == 0;
    gstForComponent(r.lb, k, r.cp, [&](ptrdiff_t i) {
      if (sure) {
        e->ghostCellsBrightSure[i] = 255;
        pl->brightSourceCells[i] = 255;
      } else if (e->ghostCellsDarkSure[i] == 0) {
        e->ghostCellsBright[i] = 255;
        pl->brightSourceCells[i] = 0;
      }
    });
    brightSum += a;
  }
  e->ghostShare = int32_t((r.darkArea + brightSum) * 100 / r.c);
  return HDR_OK;
}

// Steps 6 and 7: the source planes lose specks and holes, then the frames
// whose registration failed.
int32_t cleanSources(Refine& r) {
  GstPlanes* pl = r.pl;
  HdrEngine* e = r.e;
  uint8_t* dark = pl->darkSourceCells;
  uint8_t* bright = pl->brightSourceCells;
  imgExtendBorderU8(dark, r.cp, r.rp, 2);
  imgExtendBorderU8(bright, r.cp, r.rp, 2);
  int32_t nDark = gstLabel8(r.mem, &r.la, dark);
  int32_t nBright = gstLabel8(r.mem, &r.lb, bright);
  if (nDark < 0 || nBright < 0) return HDR_ERR_NOMEM;
  gstRemoveSmallBlobs(&r.la, &nDark, dark, r.cp);
  gstRemoveSmallBlobs(&r.lb, &nBright, bright, r.cp);
  const Labeler dims = gstCellDims(r.cp, r.rp);
  if (mskFillHoles(r.mem, &dims, dark, bright, kSourceHoleArea) != HDR_OK ||
      mskFillHoles(r.mem, &dims, bright, dark, kSourceHoleArea) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  if (e->regFailed[e->darkIndex] == 1) e->excludedFrames |= 1;
  if (e->regFailed[e->brightIndex] == 1) e->excludedFrames |= 2;
  const int32_t bits = e->excludedFrames & 3;
  if (bits == 3) {
    e->status = HDR_ERR_MOTION;
  } else if (bits == 1) {
    CvxMemSet(dark, 0, size_t(r.c));
  } else if (bits == 2) {
    CvxMemSet(bright, 0, size_t(r.c));
  }
  return HDR_OK;
}

// Steps 8 to 10: reference planes, saturated areas taken from the dark
// candidates, the drop of the darkest frame and the pixel masks.
void referencePlanes(Refine& r) {
  HdrEngine* e = r.e;
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  const int32_t shadow = e->shadowLevel > kRefBlack ? e->shadowLevel : kRefBlack;
  for (int32_t y = 0; y < r.h; ++y) {
    const uint8_t* Y = planeRow(ref, 0, y);
    const uint8_t* U = planeRow(ref, 1, y);
    const uint8_t* V = planeRow(ref, 2, y);
    const ptrdiff_t o = ptrdiff_t(y) * r.p;
    for (int32_t x = 0; x < r.w; ++x) {
      const int32_t v = Y[x] + ((dist128(U[x]) + dist128(V[x])) >> 1);
      r.RB[o + x] = v >= kRefBrightLevel ? 255 : 0;
      r.RV[o + x] = v >= kRefVeryBright ? 255 : 0;
      r.RD[o + x] = v < shadow && v < kRefBrightLevel ? 255 : 0;
      r.RK[o + x] = v < kRefBlack ? 255 : 0;
      r.N[o + x] = Y[x] >= kSaturated ? 255 : 0;
      r.TMP[o + x] = U[x] < kBlueChroma ? 255 : 0;
      r.T[o + x] = r.N[o + x];
    }
  }
  mskDilate(r.N, r.p, r.w, r.h, 4);
  mskDilate(r.TMP, r.p, r.w, r.h, 4);
  gstMaskAnd(r.N, r.w, r.h, r.p, r.TMP, r.p);

  // Saturated components that hold possible-and-saturated candidate cells.
  gstMaskOpen(r.px(r.T), r.w, r.h, 2);
  gstUpsampleCells(r.M2, r.cp, r.rp, r.px(r.UP), r.w, r.h);
  const int32_t n = gstLabel8(r.mem, &r.lp, r.T);
  int64_t saturatedArea = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t inM2 = 0;
    gstForComponent(r.lp, k, r.p, [&](ptrdiff_t o) { inM2 += r.UP[o] != 0; });
    if (inM2 <= 1) continue;
    gstForComponent(r.lp, k, r.p, [&](ptrdiff_t o) { e->ghostSaturated[o] = 255; });
    saturatedArea += r.lp.records[k].area;
  }
  if (saturatedArea > int64_t(r.w) * r.h / 16) r.dropDark = true;

  r.darkCells = gstMaskCount(r.cell(e->ghostCellsDark), r.cp, r.rp);
  if (r.darkCells > r.c / 2) r.dropDark = true;
  if (r.dropDark) {
    gstMaskFill(r.px(r.RB), r.w, r.h, 0);
    gstMaskFill(r.px(r.RV), r.w, r.h, 0);
    gstMaskOr(r.cell(e->ghostCellsDark), r.cell(e->ghostCellsDarkSure), r.cp, r.rp);
    CvxMemSet(e->ghostCellsDarkSure, 0, size_t(r.c));
    e->excludedFrames |= 1;
  }

  gstMaskCopy(r.px(r.T), r.px(r.RB), r.w, r.h);
  mskDilate(r.T, r.p, r.w, r.h, 1);
  mskDilate(r.RV, r.p, r.w, r.h, 4);
  gstMaskAnd(r.RV, r.w, r.h, r.p, r.T, r.p);
  mskDilate(r.RK, r.p, r.w, r.h, 4);
  gstMaskAnd(r.RK, r.w, r.h, r.p, r.T, r.p);
  gstMaskOr(r.px(r.RV), r.px(r.RK), r.w, r.h);
  gstMaskOpen(r.px(r.RB), r.w, r.h, 1);
  mskErode(r.RD, r.p, r.w, r.h, 1);
  mskDilate(r.RD, r.p, r.w, r.h, 2);
  mskErode(r.RD, r.p, r.w, r.h, 1);
  GstPlanes* pl = r.pl;
  mskDilate(pl->darkDiffWeak, r.w, r.w, r.h, 1);
  gstMaskCopy(r.px(r.TMP), r.wide(pl->brightDiffWeak), r.w, r.h);
  mskDilate(r.TMP, r.p, r.w, r.h, 2);
  gstMaskClear(r.px(r.TMP), r.px(pl->brightMask), r.w, r.h);
  gstMaskOr(r.wide(pl->brightDiffWeak), r.px(r.TMP), r.w, r.h);
  gstMaskOr(r.wide(pl->darkDiffWeak), r.wide(pl->brightDiffWeak), r.w, r.h);
}

// One ghost mask: (up-sampled cells AND the weak mask) OR the up-sampled
// cells eroded by `erode` (no erosion: 0).
void ghostMask(Refine& r, const uint8_t* cells, int32_t erode, uint8_t* out) {
  gstUpsampleCells(cells, r.cp, r.rp, r.px(out), r.w, r.h);
  gstMaskAnd(out, r.w, r.h, r.p, r.pl->darkDiffWeak, r.w);
  CvxMemCpy(r.CE, cells, size_t(r.c));
  if (erode > 0) mskErode(r.CE, r.cp, r.cp, r.rp, erode);
  gstUpsampleCells(r.CE, r.cp, r.rp, r.px(r.TMP), r.w, r.h);
  gstMaskOr(r.px(out), r.px(r.TMP), r.w, r.h);
}

// Step 11: the ghost masks E0 to E4.
void ghostMasks(Refine& r) {
  HdrEngine* e = r.e;
  uint8_t** E = r.E;
  ghostMask(r, e->ghostCellsDarkSure, 2, E[0]);
  ghostMask(r, e->ghostCellsDark, r.darkCells >= r.c / 3 ? 0 : 3, E[1]);
  const int32_t n = gstLabel8(r.mem, &r.lp, E[0]);
  for (int32_t k = 0; k < n; ++k) {
    int32_t inSaturated = 0;
    gstForComponent(r.lp, k, r.p, [&](ptrdiff_t o) { inSaturated += e->ghostSaturated[o] != 0; });
    if (inSaturated <= kSaturatedMove) continue;
    gstForComponent(r.lp, k, r.p, [&](ptrdiff_t o) {
      e->ghostSaturated[o] = 255;
      E[0][o] = 0;
    });
  }
  gstMaskOr(r.px(E[1]), r.px(e->ghostSaturated), r.w, r.h);
  ghostMask(r, e->ghostCellsBright, 2, E[2]);
  ghostMask(r, e->ghostCellsBrightSure, 2, E[3]);
  for (uint8_t* possible : {E[1], E[2]}) {
    gstMaskClear(r.px(possible), r.px(E[0]), r.w, r.h);
    gstMaskClear(r.px(possible), r.px(E[3]), r.w, r.h);
  }
  gstMaskCopy(r.px(E[4]), r.px(E[1]), r.w, r.h);
  gstMaskOr(r.px(E[4]), r.px(E[2]), r.w, r.h);
  uint8_t* bright = r.pl->brightMask;
  mskErode(bright, r.p, r.w, r.h, 1);
  mskDilate(bright, r.p, r.w, r.h, 8);
  mskErode(bright, r.p, r.w, r.h, 6);
  gstMaskOpen(r.px(r.pl->darkMask), r.w, r.h, 1);
}

// One boundary cut: region becomes the source side of the cut between the
// reference copy and the frame's copy, seeded by region eroded by `shrink`
// plus `sure` and bounded by region grown by `grow` without `notA`, `notB`,
// plus `sure`.
int32_t cutRegion(Refine& r, uint8_t* region, int32_t shrink, int32_t grow, uint8_t* sure,
                  uint8_t* notA, uint8_t* notB, const PlanarImage* frame) {
  gstMaskCopy(r.px(r.UP), r.px(region), r.w, r.h);
  mskDilate(r.UP, r.p, r.w, r.h, grow);
  gstMaskClear(r.px(r.UP), r.px(notA), r.w, r.h);
  gstMaskClear(r.px(r.UP), r.px(notB), r.w, r.h);
  gstMaskOr(r.px(r.UP), r.px(sure), r.w, r.h);
  mskErode(region, r.p, r.w, r.h, shrink);
  gstMaskOr(r.px(region), r.px(sure), r.w, r.h);
  return gstGraphCutPlanes(r.mem, r.e->thumbCopies[r.e->refIndex], frame, region, r.UP, r.w, r.h,
                           r.p);
}

// Step 12: the dark-side region RB and the bright-side region RD.
int32_t regionsAndCuts(Refine& r) {
  uint8_t** E = r.E;
  HdrEngine* e = r.e;
  gstMaskCopy(r.px(r.T), r.px(E[4]), r.w, r.h);
  mskDilate(r.T, r.p, r.w, r.h, 1);
  gstMaskClear(r.px(r.T), r.px(r.N), r.w, r.h);
  gstMaskOr(r.px(r.T), r.px(E[4]), r.w, r.h);
  gstMaskClear(r.px(r.RV), r.px(r.T), r.w, r.h);
  gstMaskClear(r.px(r.RV), r.px(E[3]), r.w, r.h);
  gstMaskOr(r.px(r.RV), r.px(E[0]), r.w, r.h);
  gstMaskClear(r.px(r.RB), r.px(r.pl->darkMask), r.w, r.h);
  gstMaskClear(r.px(r.RB), r.px(E[4]), r.w, r.h);
  gstMaskClear(r.px(r.RB), r.px(E[3]), r.w, r.h);
  gstMaskOr(r.px(r.RB), r.px(E[0]), r.w, r.h);
  gstMaskClear(r.px(r.RD), r.px(r.pl->brightMask), r.w, r.h);
  gstMaskClear(r.px(r.RD), r.px(E[4]), r.w, r.h);
  gstMaskClear(r.px(r.RD), r.px(E[0]), r.w, r.h);
  gstMaskOr(r.px(r.RD), r.px(E[3]), r.w, r.h);
  int32_t rc = cutRegion(r, r.RB, 2, 8, E[0], E[1], r.pl->darkMask, e->thumbCopies[e->darkIndex]);
  if (rc == HDR_OK) {
    rc = cutRegion(r, r.RD, 8, 2, E[3], r.pl->brightMask, E[2], e->thumbCopies[e->brightIndex]);
  }
  if (rc != HDR_OK) return rc;
  gstMaskCopy(r.px(r.TMP), r.px(r.RB), r.w, r.h);
  mskDilate(r.TMP, r.p, r.w, r.h, 8);
  gstMaskAnd(r.TMP, r.w, r.h, r.p, r.RV, r.p);
  gstMaskOr(r.px(r.RB), r.px(r.TMP), r.w, r.h);
  return HDR_OK;
}

// Step 13: the selection planes after the frame exclusions, the small
// possible-ghost areas of mode 1024 and the overlap of both sides.
void selection(Refine& r) {
  HdrEngine* e = r.e;
  uint8_t** E = r.E;
  if ((e->excludedFrames & 1) != 0) gstMaskFill(r.px(r.RB), r.w, r.h, 0);
  if ((e->excludedFrames & 2) != 0) gstMaskFill(r.px(r.RD), r.w, r.h, 0);
  gstMaskCopy(r.px(r.T), r.px(E[4]), r.w, r.h);
  gstMaskOr(r.px(r.T), r.px(E[0]), r.w, r.h);
  gstMaskOr(r.px(r.T), r.px(E[3]), r.w, r.h);
  if (r.variant) {
    gstUpsampleCells(e->ghostCellsDark, r.cp, r.rp, r.px(r.UP), r.w, r.h);
    const int32_t n = gstLabel8(r.mem, &r.lp, r.RB);
    for (int32_t k = 0; k < n; ++k) {
      const int32_t area = r.lp.records[k].area;
      if (area >= kVariantSmallRb) continue;
      int32_t inDark = 0;
      gstForComponent(r.lp, k, r.p, [&](ptrdiff_t o) { inDark += r.UP[o] != 0; });
      if (2 * inDark > area) gstForComponent(r.lp, k, r.p, [&](ptrdiff_t o) { r.RB[o] = 0; });
    }
  }
  // Overlap: Z0 and Z1 in the planes RV and RK, free from here on.
  uint8_t* z0 = r.RV;
  uint8_t* z1 = r.RK;
  gstMaskCopy(r.px(z0), r.px(r.RB), r.w, r.h);
  gstMaskCopy(r.px(z1), r.px(r.RD), r.w, r.h);
  for (uint8_t* z : {z0, z1}) {
    mskErode(z, r.p, r.w, r.h, 4);
    mskDilate(z, r.p, r.w, r.h, 16);
  }
  const PlanarImage* bt = e->thumbnails[e->brightIndex];
  const PlanarImage* dt = e->thumbnails[e->darkIndex];
  const uint8_t* spots = e->brightSpotMask;
  const bool anySpot = e->brightSpotCount >= 1;
  for (int32_t y = kOverlapMargin; y <= r.h - 1 - kOverlapMargin; ++y) {
    const uint8_t* b = planeRow(bt, 0, y);
    const uint8_t* bUp = planeRow(bt, 0, y - 1);
    const uint8_t* d = planeRow(dt, 0, y);
    for (int32_t x = kOverlapMargin; x <= r.w - 1 - kOverlapMargin; ++x) {
      const ptrdiff_t o = ptrdiff_t(y) * r.p + x;
      if (z0[o] == 0 || z1[o] == 0 || r.T[o] != 0) continue;
      if (!anySpot && spots[o] == 0) continue;
      const bool dim = b[x - 1] < kOverlapBright && b[x] < kOverlapBright &&
                       b[x + 1] < kOverlapBright && bUp[x] < kOverlapBright;
      const bool spotFree = !anySpot || spots[o] == 0 || d[x] < kOverlapDark;
      const bool toBright = dim && spotFree;
      r.RD[o] = toBright ? 255 : 0;
      r.RB[o] = toBright ? 0 : 255;
    }
  }
}

// Step 15: whether the faces lie bright and mostly on the reference.
void faceOnReference(Refine& r) {
  HdrEngine* e = r.e;
  const PlanarImage* face = e->faceMask;
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  int64_t nRef = 0, nBright = 0, nRest = 0, sum = 0;
  const int32_t w = face->width < r.w ? face->width : r.w;
  const int32_t h = face->height < r.h ? face->height : r.h;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* f = planeRow(face, 0, y);
    const uint8_t* luma = planeRow(ref, 0, y);
    const uint16_t* wr = e->ghostWeightRef + ptrdiff_t(y) * r.p;
    const uint16_t* wb = e->ghostWeightBright + ptrdiff_t(y) * r.p;
    for (int32_t x = 0; x < w; ++x) {
      if (f[x] <= kFaceMaskLevel) continue;
      if (wr[x] != 0) {
        ++nRef;
      } else if (wb[x] != 0) {
        ++nBright;
      } else {
        ++nRest;
      }
      sum += luma[x];
    }
  }
  const int64_t n = nRef + nBright + nRest;
  const int64_t mean = n > 0 ? (sum + n / 2) / n : 0;
  e->faceOnReference = n > 0 && mean >= kFaceBrightLuma && nRef >= nBright && nRef >= nRest;
}

// The banded guided filter of one weight plane (kept unfiltered in G),
// guided by the frame's thumbnail and held to 0..256.
int32_t filterWeight(Refine& r, uint16_t* weight, const PlanarImage* guide) {
  const int64_t n = int64_t(r.h) * r.p;
  CvxMemCpy(r.G, weight, size_t(n) * sizeof(uint16_t));
  const int32_t rc =
      fltGuidedBandsU16(r.mem, guide, r.G, kGuideRadius, nullptr, weight, kGuideEps, 1, r.p);
  if (rc != HDR_OK) return rc;
  for (int64_t i = 0; i < n; ++i) {
    if (weight[i] > kFullWeight) weight[i] = kFullWeight;
  }
  return HDR_OK;
}

int32_t filterWeights(Refine& r);

// The region X where a filtered weight whose unfiltered value was 0 goes
// back to 0: a OR b, or in mode 1024 the union T of the ghost masks.
void clearRegion(Refine& r, uint8_t* x, uint8_t* a, uint8_t* b) {
  if (r.variant) {
    gstMaskCopy(r.px(x), r.px(r.T), r.w, r.h);
  } else {
    gstMaskCopy(r.px(x), r.px(a), r.w, r.h);
    gstMaskOr(r.px(x), r.px(b), r.w, r.h);
  }
}

// Steps 14 to 17: the selection weights, whether the faces lie on the
// reference, then the filtered dark and bright weights with their fix-ups.
int32_t weights(Refine& r) {
  HdrEngine* e = r.e;
  for (int32_t y = 0; y < r.h; ++y) {
    const ptrdiff_t o = ptrdiff_t(y) * r.p;
    for (int32_t x = 0; x < r.w; ++x) {
      const bool dark = r.RB[o + x] != 0, bright = !dark && r.RD[o + x] != 0;
      e->ghostWeightRef[o + x] = dark || bright ? 0 : kFullWeight;
      e->ghostWeightDark[o + x] = dark ? kFullWeight : 0;
      e->ghostWeightBright[o + x] = bright ? kFullWeight : 0;
    }
  }
  if (e->faceMask != nullptr) faceOnReference(r);

  // The filtering is left out when its unfiltered copy cannot be had.
  r.G = imgMemAllocArray<uint16_t>(r.mem, int64_t(r.h) * r.p);
  if (r.G == nullptr) return HDR_OK;
  const int32_t rc = filterWeights(r);
  imgMemRelease(r.mem, r.G);
  return rc;
}

// Steps 16 and 17 with the unfiltered copy G.
int32_t filterWeights(Refine& r) {
  HdrEngine* e = r.e;
  uint8_t** E = r.E;
  // Dark weight: Q0 in RV, Q1 in RK, X in TMP.
  uint8_t* q0 = r.RV;
  uint8_t* q1 = r.RK;
  uint8_t* x = r.TMP;
  int32_t rc = filterWeight(r, e->ghostWeightDark, e->thumbnails[e->darkIndex]);
  if (rc != HDR_OK) return rc;
  gstMaskCopy(r.px(q0), r.px(r.variant ? E[4] : E[1]), r.w, r.h);
  mskDilate(q0, r.p, r.w, r.h, 2);
  gstMaskCopy(r.px(q1), r.px(r.RB), r.w, r.h);
  mskDilate(q1, r.p, r.w, r.h, 1);
  clearRegion(r, x, E[1], E[0]);
  for (int32_t y = 0; y < r.h; ++y) {
    const ptrdiff_t o = ptrdiff_t(y) * r.p;
    uint16_t* wd = e->ghostWeightDark + o;
    const uint16_t* g = r.G + o;
    for (int32_t i = 0; i < r.w; ++i) {
      const bool free = r.N[o + i] != 0 && q0[o + i] == 0;
      if (x[o + i] != 0 && g[i] == 0) {
        wd[i] = 0;
      } else if (g[i] > 0 && free) {
        wd[i] = uint16_t(3 * wd[i] < 255 ? 3 * wd[i] : 255);
      } else if (!r.variant && g[i] == 0 && q1[o + i] != 0 && free && 2 * wd[i] < 196) {
        wd[i] = uint16_t(2 * wd[i]);
      }
    }
  }

  // Bright weight.
  rc = filterWeight(r, e->ghostWeightBright, e->thumbnails[e->brightIndex]);
  if (rc != HDR_OK) return rc;
  clearRegion(r, x, E[2], E[3]);
  for (int32_t y = 0; y < r.h; ++y) {
    const ptrdiff_t o = ptrdiff_t(y) * r.p;
    uint16_t* wb = e->ghostWeightBright + o;
    const uint16_t* wd = e->ghostWeightDark + o;
    const uint16_t* g = r.G + o;
    for (int32_t i = 0; i < r.w; ++i) {
      if (x[o + i] != 0 && g[i] == 0) {
        wb[i] = 0;
      } else if (wd[i] > 16 && g[i] < wb[i]) {
        wb[i] = g[i];
      }
    }
  }
  return HDR_OK;
}

// Steps 18 and 19: densities, the mask fields and the final cell planes.
int32_t outputs(Refine& r) {
  HdrEngine* e = r.e;
  uint8_t** E = r.E;
  const int32_t from[3] = {0, 3, 4};
  for (int32_t k = 0; k < 3; ++k) {
    gstMaskCopy(r.px(E[5 + k]), r.px(E[from[k]]), r.w, r.h);
    if (fltBoxMeanU8(r.mem, E[5 + k], r.w, r.h, r.p, kDensityRadius, FLT_BOX_MEAN_TWICE) !=
        HDR_OK) {
      return HDR_ERR_NOMEM;
    }
  }
  e->ghostDarkSurePresent = gstMaskCount(r.px(E[0]), r.w, r.h) > 0 ? 1 : 0;

  GstPlanes* pl = r.pl;
  const size_t c = size_t(r.c);
  if ((e->excludedFrames & 1) != 0) {
    CvxMemSet(e->ghostCellsDarkSure, 0, c);
    CvxMemSet(e->ghostCellsDark, 0, c);
  } else if ((e->excludedFrames & 2) != 0) {
    CvxMemSet(e->ghostCellsBright, 0, c);
    CvxMemSet(e->ghostCellsBrightSure, 0, c);
  }
  for (size_t i = 0; i < c; ++i) {
    const bool dark = pl->darkSourceCells[i] != 0;
    if (dark && e->ghostCellsBright[i] != 0) e->ghostCellsDarkSure[i] = 255;
    if (dark) e->ghostCellsBright[i] = 0;
    if (e->ghostCellsBrightSure[i] != 0) e->ghostCellsDark[i] = 0;
    if (e->ghostCellsBright[i] != 0) e->ghostCellsDark[i] = 255;
  }
  return HDR_OK;
}

// Buffers of one refinement: the work blocks (freed at the end) and the
// output blocks (kept in the engine).
int32_t allocate(Refine& r, uint8_t** cellWork, uint8_t** pixelWork) {
  HdrEngine* e = r.e;
  const int64_t plane = int64_t(r.h) * r.p;
  *cellWork = imgMemAllocZeroed<uint8_t>(r.mem, kCellWork * r.c);
  *pixelWork = imgMemAllocZeroed<uint8_t>(r.mem, kPixelWork * plane);
  uint8_t* masks = imgMemAllocZeroed<uint8_t>(r.mem, kMaskPlanes * plane);
  uint16_t* weights = imgMemAllocZeroed<uint16_t>(r.mem, 3 * plane);
  e->ghostSaturated = imgMemAllocZeroed<uint8_t>(r.mem, plane);
  if (masks != nullptr) {
    for (int32_t k = 0; k < kMaskPlanes; ++k) r.E[k] = masks + k * plane;
    e->ghostMaskDarkSure = r.E[0];
    e->ghostMaskDark = r.E[1];
    e->ghostMaskBrightSure = r.E[3];
    e->ghostMaskAny = r.E[4];
    e->ghostDensityDarkSure = r.E[5];
    e->ghostDensityBrightSure = r.E[6];
    e->ghostDensityAny = r.E[7];
  }
  if (weights != nullptr) {
    e->ghostWeightRef = weights;
    e->ghostWeightDark = weights + plane;
    e->ghostWeightBright = weights + 2 * plane;
  }
  if (*cellWork == nullptr || *pixelWork == nullptr || masks == nullptr || weights == nullptr ||
      e->ghostSaturated == nullptr) {
    return HDR_ERR_NOMEM;
  }
  r.F = *cellWork;
  r.S = r.F + r.c;
  r.K = r.S + r.c;
  r.M2 = r.K + r.c;
  r.CE = r.M2 + r.c;
  uint8_t* const px = *pixelWork;
  r.RB = px;
  r.RV = px + plane;
  r.RD = px + 2 * plane;
  r.RK = px + 3 * plane;
  r.N = px + 4 * plane;
  r.T = px + 5 * plane;
  r.TMP = px + 6 * plane;
  r.UP = px + 7 * plane;
  if (gstLabelerCreate(r.mem, &r.la, r.cp, r.rp, r.cp) != HDR_OK ||
      gstLabelerCreate(r.mem, &r.lb, r.cp, r.rp, r.cp) != HDR_OK ||
      gstLabelerCreate(r.mem, &r.lp, r.w, r.h, r.p) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  return HDR_OK;
}

}  // namespace

GstDarkAction gstDecideDarkComponent(const GstDarkCounts& n, int32_t cells, int32_t cp, int32_t rp,
                                     int32_t hasFaces, uint32_t mode, int32_t faceLuma,
                                     int32_t* bypass) {
  const int64_t a = n.area, c = cells;
  const bool hasA = n.sourceCells > 0;
  const bool sat = n.saturatedCells > 2;
  const int32_t nK = n.blackCells, nSat = n.saturatedCells;
  const auto paint = [&]() {
    if (n.faceCells > 0 && sat && faceLuma <= kDarkFaceLuma) *bypass = 1;
    return kGstPaint;
  };
  // Rules 1 to 3: accepted outright.
  if (n.sourceCells == n.area) return paint();
  if (a <= 39) {
    if (hasA && n.brightCandidates == 0 && nK < 2) return paint();
    if (a < 25 && nK < 2 && hasA) return paint();
  }
  if (sat && nK <= 9 && hasA) {
    const bool compact = a * 48 < c && int64_t(n.boxWidth) * 4 < cp &&
                         int64_t(n.boxHeight) * 4 < rp && hasFaces == 0;
    if (compact || (n.spotCells >= 1 && mode == HDR_MODE_VARIANT) || (nSat > 10 && a * 36 < c) ||
        (nSat > 30 && a * 24 < c) || (nSat > 50 && a * 10 < c)) {
      return paint();
    }
  }
  // Rules 4 and 5 lead to a mark or to rule 6 or 7.
  bool rule6 = false;
  if (!(sat && hasA)) {
    if (a <= 100 || nSat <= n.sourceCells) return kGstMark;
    rule6 = true;
  } else if (a > 100) {
    rule6 = true;
  } else if (!(n.faceCells == 0 || nK <= nSat)) {
    return kGstMarkBoth;
  }
  if (rule6 && (nK > nSat || nK > 180 || (nK > 100 && a < 4 * int64_t(nK)))) return kGstMarkBoth;
  // Rule 7.
  return n.faceCells == 0 || faceLuma > kDarkFaceLuma ? kGstPaint : kGstMarkBoth;
}

int32_t gstRefineMasks(CvxMemHandle mem, HdrEngine* engine, const uint16_t* darkMap,
                       const uint16_t* refMap, const uint16_t* brightMap, int32_t cp, int32_t rp,
                       GstPlanes* planes) {
  (void)darkMap;
  const PlanarImage* ref = engine->thumbnails[engine->refIndex];
  Refine r{};
  r.mem = mem;
  r.e = engine;
  r.refMap = refMap;
  r.brightMap = brightMap;
  r.pl = planes;
  r.cp = cp;
  r.rp = rp;
  r.c = int64_t(cp) * rp;
  r.w = ref->width;
  r.h = ref->height;
  r.p = ref->pitch[0];
  r.faces = engine->faces != nullptr && engine->faces->count > 0;
  r.variant = engine->mode == HDR_MODE_VARIANT;
  uint8_t* cellWork = nullptr;
  uint8_t* pixelWork = nullptr;
  int32_t rc = allocate(r, &cellWork, &pixelWork);
  if (rc == HDR_OK) rc = decisionCells(r);
  if (rc == HDR_OK) {
    decideDarkCandidates(r);
    cleanDarkSource(r);
    rc = decideBrightCandidates(r);
  }
  if (rc == HDR_OK) rc = cleanSources(r);
  if (rc == HDR_OK) {
    referencePlanes(r);
    ghostMasks(r);
    rc = regionsAndCuts(r);
  }
  if (rc == HDR_OK) {
    selection(r);
    rc = weights(r);
  }
  if (rc == HDR_OK) rc = outputs(r);
  mskLabelerDestroy(mem, &r.lp);
  mskLabelerDestroy(mem, &r.lb);
  mskLabelerDestroy(mem, &r.la);
  imgMemRelease(mem, pixelWork);
  imgMemRelease(mem, cellWork);
  return rc;
}
