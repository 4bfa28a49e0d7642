// ghost_weights.cc: pixel masks from the ghost decisions and the final
// weight rules of the three-frame ghost stage.
#include "altengine/ghost_weights.h"

#include "altengine/ghost_candidates.h"
#include "altengine/ghost_masks.h"
#include "altengine/mask_view.h"
#include "altengine/plane_view.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }

// (256 - v) mod 256 for v in 0..255: the weight that completes v to 256.
inline int32_t neg(int32_t v) { return (256 - v) & 255; }

// Radius of the soft masks' box.
constexpr int32_t kSoftRadius = 8;
// Radii of the difference maps' and the reference weight's boxes.
constexpr int32_t kDiffRadius = 4;
constexpr int32_t kRefWeightRadius = 32;

// The widened decision plane of o: its pixels within the difference mask,
// and the pixels of its cells eroded by 2 in full.
void decisionMask(const uint8_t* cells, int32_t bw, int32_t bh, int32_t f, PlanarImage* o,
                  const PlanarImage* diff, uint8_t* t, PlanarImage* x) {
  // The mask is built in two passes. Cutting the cells to diff gives the outline pixel accuracy,
  // and adding back the eroded core keeps gaps in diff from making holes inside a large region.
  // Away from the border, a region under 5 cells wide has no core and rests on diff alone. t and x
  // are scratch and are overwritten; cells is copied to t first, so the erosion leaves the
  // decision plane intact.
  const int32_t w = o->width, h = o->height;
  gstMaskFill(altMask(o), w, h, 0);
  gstMaskFill(altMask(x), w, h, 0);
  altBlocksToPixels(o, cells, bw, f);
  altMaskAnd(o->plane[0], w, h, o->pitch[0], diff->plane[0], diff->pitch[0]);
  CvxMemCpy(t, cells, size_t(int64_t(bw) * bh));
  mskErode(t, bw, bw, bh, 2);
  altBlocksToPixels(x, t, bw, f);
  gstMaskOr(altMask(o), altMask(x), w, h);
}

// A copy of src box-filtered in place into dst (an image of src's size).
int32_t boxCopy(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst, int32_t radius,
                int32_t mode) {
  // The filter works in place, so the copy comes first; callers still need src in its unsmoothed
  // form.
  altCopyPlane(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], src->width, src->height);
  return fltBoxMeanU8(mem, dst->plane[0], dst->width, dst->height, dst->pitch[0], radius, mode);
}

}  // namespace

int32_t altBuildPixelMasks(CvxMemHandle mem, const AltDecisionBlocks* blocks, int32_t bw,
                           int32_t bh, const AltStageMasks* stage, const AltGhostMasks* masks,
                           int32_t f) {
  if (blocks == nullptr || stage == nullptr || masks == nullptr || blocks->darkReject == nullptr ||
      blocks->darkKeep == nullptr || blocks->brightReject == nullptr ||
      blocks->brightKeep == nullptr || bw < 1 || bh < 1) {
    return HDR_ERR_PARAM;
  }
  const AltStageMasks& s = *stage;
  const AltGhostMasks& m = *masks;
  if (!altSameSize(s.darkDiffPix,
                   {s.brightDiffPix, s.darkDeep, s.brightLit, s.refHigh, s.refLow, s.refPeak,
                    m.darkUseMask, m.darkGhostMask, m.brightUseMask, m.brightGhostMask, m.ghostMask,
                    m.darkUseSoft, m.brightUseSoft, m.ghostSoft})) {
    return HDR_ERR_PARAM;
  }
  const int32_t w = s.darkDiffPix->width, h = s.darkDiffPix->height;
  PlanarImage* x = nullptr;
  // One cell plane and one pixel image serve as scratch for the whole function. If the first
  // allocation fails the second is not tried, and x is still null at the release below.
  uint8_t* t = imgMemAllocArray<uint8_t>(mem, int64_t(bw) * bh);
  int32_t rc =
      t != nullptr && imgCreate(&x, w, h, IMG_FMT_GRAY8, mem) == HDR_OK ? HDR_OK : HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    const GstMask X = altMask(x);
    const GstMask darkDiff = altMask(s.darkDiffPix), brightDiff = altMask(s.brightDiffPix);
    mskDilate(darkDiff.data, darkDiff.pitch, w, h, 1);
    // X keeps brightDiff as it was before the dilation. Lit pixels are cleared from the grown mask
    // and X is then put back, so lit pixels are lost just from the added ring. This needs
    // brightLit in its original shape and must come before the reshaping below.
    gstMaskCopy(X, brightDiff, w, h);
    mskDilate(brightDiff.data, brightDiff.pitch, w, h, 2);
    gstMaskClear(brightDiff, altMask(s.brightLit), w, h);
    gstMaskOr(brightDiff, X, w, h);
    gstMaskOr(darkDiff, brightDiff, w, h);
    // A straight edge ends 1 pixel further out (-1 + 8 - 6). A gap of 14 pixels widens to 16 in
    // the first erosion and is then filled by the 8 added from both sides.
    const GstMask lit = altMask(s.brightLit);
    mskErode(lit.data, lit.pitch, w, h, 1);
    mskDilate(lit.data, lit.pitch, w, h, 8);
    mskErode(lit.data, lit.pitch, w, h, 6);
    gstMaskOpen(altMask(s.darkDeep), w, h, 1);

    // darkDiffPix now also holds the bright differences, which is why it bounds the bright planes
    // too.
    decisionMask(blocks->darkKeep, bw, bh, f, m.darkGhostMask, s.darkDiffPix, t, x);
    decisionMask(blocks->darkReject, bw, bh, f, m.darkUseMask, s.darkDiffPix, t, x);
    decisionMask(blocks->brightKeep, bw, bh, f, m.brightGhostMask, s.darkDiffPix, t, x);
    // These two clears need refPeak and refHigh as the caller passed them; both are rewritten
    // further down.
    gstMaskClear(altMask(m.brightGhostMask), altMask(s.refPeak), w, h);
    gstMaskClear(altMask(m.brightGhostMask), altMask(s.refHigh), w, h);
    decisionMask(blocks->brightReject, bw, bh, f, m.brightUseMask, s.darkDiffPix, t, x);

    const GstMask darkUse = altMask(m.darkUseMask), brightUse = altMask(m.brightUseMask);
    const GstMask ghost = altMask(m.ghostMask);
    // The use masks win over the ghosts, so ghostMask shares no pixel with either of them.
    for (PlanarImage* g : {m.darkGhostMask, m.brightGhostMask}) {
      gstMaskClear(altMask(g), darkUse, w, h);
      gstMaskClear(altMask(g), brightUse, w, h);
    }
    gstMaskCopy(ghost, altMask(m.darkGhostMask), w, h);
    gstMaskOr(ghost, altMask(m.brightGhostMask), w, h);

    // Here X becomes the ghosts grown by 1, and refPeak gives way to that wider area; refHigh and
    // refLow give way to the ghosts themselves. The use mask is ORed in last so that no clear can
    // remove it. A pixel in darkUse alone ends set in peak and high and unset in low; one in
    // brightUse alone ends the other way round.
    gstMaskCopy(X, ghost, w, h);
    mskDilate(X.data, X.pitch, w, h, 1);
    const GstMask peak = altMask(s.refPeak), high = altMask(s.refHigh), low = altMask(s.refLow);
    gstMaskClear(peak, X, w, h);
    gstMaskClear(peak, brightUse, w, h);
    gstMaskOr(peak, darkUse, w, h);
    gstMaskClear(high, altMask(s.darkDeep), w, h);
    gstMaskClear(high, ghost, w, h);
    gstMaskClear(high, brightUse, w, h);
    gstMaskOr(high, darkUse, w, h);
    gstMaskClear(low, lit, w, h);
    gstMaskClear(low, ghost, w, h);
    gstMaskClear(low, darkUse, w, h);
    gstMaskOr(low, brightUse, w, h);

    const PlanarImage* hard[3] = {m.darkUseMask, m.brightUseMask, m.ghostMask};
    PlanarImage* soft[3] = {m.darkUseSoft, m.brightUseSoft, m.ghostSoft};
    // The loop stops at the first failure, by which time the hard masks and the stage masks have
    // already been changed.
    for (int32_t i = 0; i < 3 && rc == HDR_OK; ++i) {
      rc = boxCopy(mem, hard[i], soft[i], kSoftRadius, FLT_BOX_MEAN_TWICE);
    }
  }
  imgDestroy(&x, mem);
  imgMemRelease(mem, t);
  return rc;
}

void altFinalWeightPixel(const AltWeightPixel& p, uint8_t* wdOut, uint8_t* wrOut, uint8_t* wbOut) {
  int32_t wd = *wdOut, wr = *wrOut, wb = *wbOut;
  // Differences count 32-fold in the ramps below, so a value of 8 takes off 256 and cancels a full
  // weight.
  const int32_t m = maxI(p.a, p.b);
  if (wb > 128) {
    if (p.brightUse == 0) {
      // Just above the dark threshold the reference comes back in, the more so the brighter it is.
      // With c = 40, s = thr + 10 and a = 2, v = 40 + 160 - 64 = 136, so wr = 136 and wb = 256 -
      // 68 = 188.
      if (p.thr < p.s && p.s <= p.thr + 31 && p.c != 0) {
        const int32_t v = imgClampU8(p.c + 16 * (p.s - p.thr) - 32 * p.a);
        wr = v;
        wb = neg(v >> 1);
      }
      // Either soft mask replaces the wb set by the ramp above. A darkUseSoft of 64 gives wd = 64
      // and wb = 192 and leaves wr alone.
      if (p.darkUseSoft != 0 && p.ghost == 0) {
        wd = p.darkUseSoft;
        wb = neg(p.darkUseSoft);
      } else if (p.ghostSoft != 0) {
        wr = p.ghostSoft;
        wb = neg(p.ghostSoft);
      }
    }
    // This also runs for brightUse pixels and has the last word: a filtered wd of 40 makes wb 216
    // whatever was chosen above.
    if (wd != 0) wb = neg(wd);
  } else if (wd > 128) {
    // All changes in this case require darkUse to be 0, so pixels assigned to the dark frame keep
    // their filtered weights. With wr = 20, s = 230 and b = 1, v = 20 + 80 - 32 = 68 and wd is
    // capped at 222. The cap is 256 - (v >> 1) rather than neg, so that v = 0 leaves wd as it is
    // instead of making it 0.
    if (p.s <= 239 && p.c != 0 && p.darkUse == 0) {
      const int32_t v = imgClampU8(wr + 8 * (240 - p.s) - 32 * p.b);
      wr = v;
      wd = minI(256 - (v >> 1), wd);
    }
    if (p.td <= 63 && p.darkUse == 0) {
      // Where the darkest frame is itself dark, weight moves away from it: to the reference if
      // that is above 63 or the brightest frame is above 191, else to the brightest. With td = 40,
      // b = 1 and y = 100, wr = 96 - 32 = 64 and wd is at most 192.
      const int32_t v = 4 * (64 - p.td) - 32 * p.b;
      if (p.y > 63 || p.tb > 191) {
        wr = imgClampU8(v);
        wd = minI(neg(wr), wd);
      } else {
        wb = imgClampU8(v);
        wd = minI(neg(wb), wd);
      }
    } else if (p.darkUse == 0 && p.ghostSoft != 0 && p.s <= 239 && wd != 255) {
      wr = p.ghostSoft;
      wd = neg(p.ghostSoft);
    }
  } else {
    // This must precede the chain below, which can change wd and wb. It is the one place in this
    // case that writes wr.
    if ((wd != 0 || wb != 0) && wr == 0 && p.c != 0) wr = 255;
    // The first matching branch decides. A pixel with darkUseSoft set but wd already nonzero is
    // not held here and goes on to the later tests.
    if (p.darkUseSoft != 0 && wd == 0) {
      wd = p.darkUseSoft;
    } else if (p.brightUseSoft != 0 && wb == 0) {
      wb = p.brightUseSoft;
    } else if (p.ghost != 0) {
      // A moving object keeps its filtered weights.
    } else if (p.ghostSoft != 0) {
      // The range is tested on s but the ramp uses y, which can be lower for coloured pixels; at y
      // <= 192 the result clamps to 0. With y = 220, ghostSoft = 40 and m = 1, wd = 112 - 40 - 32
      // = 40.
      if (p.s >= 193 && p.s <= 223) {
        wd = imgClampU8(4 * (p.y - 192) - p.ghostSoft - 32 * m);
      } else if (p.y <= 63) {
        wb = imgClampU8(2 * (128 - p.y) - p.ghostSoft - 32 * m);
      }
    } else {
      // Outside all masks wd can only rise and wb can only fall. With s = 210 and m = 1, wd
      // becomes at least 72 - 32 = 40. With thr = 60, y = 70 and tb = 200, wb is at most 44 - 32 -
      // 8 = 4.
      wd = imgClampU8(maxI(4 * (p.s - 192) - 32 * m, wd));
      int32_t v = 2 * (p.thr + 32 - p.y) - 32 * m;
      if (p.tb > 192) v += 192 - p.tb;
      wb = imgClampU8(minI(v, wb));
    }
  }
  *wdOut = uint8_t(wd);
  *wrOut = uint8_t(wr);
  *wbOut = uint8_t(wb);
}

int32_t altFinalizeWeights3(CvxMemHandle mem, const AltFinalWeights* args) {
  // The reference must be 4:4:4 because its U and V are read at the same x and y as its luma.
  if (args == nullptr || !altAllYuv444({args->ref}) ||
      !altSameSize(args->ref,
                   {args->dark, args->bright, args->darkDiffMap, args->brightDiffMap,
                    args->darkUseMask, args->brightUseMask, args->ghostMask, args->darkUseSoft,
                    args->brightUseSoft, args->ghostSoft, args->wd, args->wr, args->wb})) {
    return HDR_ERR_PARAM;
  }
  const AltFinalWeights& g = *args;
  const int32_t w = g.ref->width, h = g.ref->height;
  PlanarImage* boxA = nullptr;
  PlanarImage* boxB = nullptr;
  PlanarImage* boxC = nullptr;
  int32_t rc = HDR_OK;
  for (PlanarImage** img : {&boxA, &boxB, &boxC}) {
    if (rc == HDR_OK && imgCreate(img, w, h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) rc = boxCopy(mem, g.brightDiffMap, boxA, kDiffRadius, FLT_BOX_MEAN_RAISE);
  if (rc == HDR_OK) rc = boxCopy(mem, g.darkDiffMap, boxB, kDiffRadius, FLT_BOX_MEAN_RAISE);
  // C has to be complete before the loop, which overwrites wr; otherwise new weights would feed
  // into the means of later pixels. Everything that can fail also comes before the first weight is
  // written.
  if (rc == HDR_OK) rc = boxCopy(mem, g.wr, boxC, kRefWeightRadius, FLT_BOX_MEAN_TWICE);
  if (rc == HDR_OK) {
    auto row = [](const PlanarImage* img, int32_t p, int32_t y) {
      return img->plane[p] + int64_t(y) * img->pitch[p];
    };
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* Y = row(g.ref, 0, y);
      const uint8_t* U = row(g.ref, 1, y);
      const uint8_t* V = row(g.ref, 2, y);
      const uint8_t* A = row(boxA, 0, y);
      const uint8_t* B = row(boxB, 0, y);
      const uint8_t* C = row(boxC, 0, y);
      const uint8_t* td = row(g.dark, 0, y);
      const uint8_t* tb = row(g.bright, 0, y);
      const uint8_t* du = row(g.darkUseMask, 0, y);
      const uint8_t* bu = row(g.brightUseMask, 0, y);
      const uint8_t* gm = row(g.ghostMask, 0, y);
      const uint8_t* ds = row(g.darkUseSoft, 0, y);
      const uint8_t* bs = row(g.brightUseSoft, 0, y);
      const uint8_t* gs = row(g.ghostSoft, 0, y);
      uint8_t* wd = g.wd->plane[0] + int64_t(y) * g.wd->pitch[0];
      uint8_t* wr = g.wr->plane[0] + int64_t(y) * g.wr->pitch[0];
      uint8_t* wb = g.wb->plane[0] + int64_t(y) * g.wb->pitch[0];
      for (int32_t x = 0; x < w; ++x) {
        // The initialisers are matched by position to fields that are all int32_t, so swapping two
        // would still compile. Keep them in the order of AltWeightPixel.
        const AltWeightPixel p{altRefLevel(Y[x], U[x], V[x]),
                               Y[x],
                               g.darkThreshold,
                               A[x],
                               B[x],
                               C[x],
                               td[x],
                               tb[x],
                               du[x],
                               bu[x],
                               gm[x],
                               ds[x],
                               bs[x],
                               gs[x]};
        altFinalWeightPixel(p, wd + x, wr + x, wb + x);
      }
    }
  }
  for (PlanarImage** img : {&boxA, &boxB, &boxC}) imgDestroy(img, mem);
  return rc;
}
