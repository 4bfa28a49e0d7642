// ghost_stage_pair.cc: the two-frame ghost stage, from block classes to the
// two blend masks.
#include "altengine/ghost_stage_pair.h"

#include <initializer_list>

#include "align/ghost_planes.h"
#include "altengine/borders.h"
#include "altengine/face_task_pair.h"
#include "altengine/frame_stats.h"
#include "altengine/ghost_candidates.h"
#include "altengine/ghost_masks.h"
#include "altengine/mask_view.h"
#include "altengine/pair_diff_masks.h"
#include "altengine/plane_view.h"
#include "fusion/map_tools.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

// Builds the two blend masks for a reference frame R and one other frame A, taking A in R's
// highlights unless a moving object forbids it. altGhostStagePair validates, allocates and pads
// the block maps; runStage then goes from cell classes to candidates, judges each candidate
// component, turns the verdicts into pixel masks, cuts the highlight border and writes the blend
// planes. Rejected candidates become darkUseMask, which gives pixels to A, and kept ones
// darkGhostMask, which takes them away. The decisions need the finished face masks, and two flags
// they set in the engine choose how blendMasks ends.
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// Block values from this on are saturated.
constexpr int32_t kSaturatedBlock = 225;
// A's dark cells are below this; their components below n / 300 cells go.
constexpr int32_t kDarkBlock = 32;
constexpr int32_t kDarkBlockDivisor = 300;
// A's pixels count as dark below these (the second where pairMaskA exceeds
// kFaceMaskSet).
constexpr int32_t kDarkPixel = 32;
constexpr int32_t kDarkPixelFace = 64;
constexpr int32_t kFaceMaskSet = 128;
// Guided filtering of the blend mask.
constexpr int32_t kBlendRadius = 4;
constexpr double kBlendEps = 2.0;
// Soft masks: box radius 8 at twice the mean.
constexpr int32_t kSoftRadius = 8;

// The seven block planes of the stage.
enum PairBlock { kHi, kClip, kGhost, kReject, kKeep, kOtherDark, kFace, kPairBlocks };

// The stage's work images: its four masks and three temporaries.
enum PairImage { kDiffPix, kOtherDarkPix, kRefHigh, kRefPeak, kTempT, kTempS, kTempK, kPairImages };

// State shared by the steps of one run. The engine and the images R and A are borrowed; the block
// pointers are slices of one allocation, while scratch and the img entries are separate
// allocations released by altGhostStagePair.
struct Stage {
  AltEngine* e;
  int32_t iA, iR;
  int32_t w, h, bw, bh;
  int64_t n;  // cells of a block plane
  const PlanarImage* R;
  const PlanarImage* A;
  uint8_t* block[kPairBlocks];
  uint8_t* scratch;  // one more block plane: hole filling, then eroded cells
  PlanarImage* img[kPairImages];

  GstMask m(PairImage i) const { return altMask(img[i]); }
  GstMask cells(PairBlock i) const { return GstMask{block[i], bw}; }
};

// Rejects unusable input before anything is allocated. The two roles must differ, since they index
// the engine's per-frame arrays and would otherwise share one blend mask.
bool stageInputsValid(const AltEngine* e) {
  if (e == nullptr || !altValidRole(e->darkIndex) || !altValidRole(e->refIndex) ||
      e->darkIndex == e->refIndex) {
    return false;
  }
  const int32_t iA = e->darkIndex, iR = e->refIndex;
  if (e->cellCols < 1 || e->cellRows < 1 || e->paddedCols != e->cellCols + 2 ||
      e->paddedRows != e->cellRows + 2 || e->blockMaps[iA] == nullptr ||
      e->blockMaps[iR] == nullptr) {
    return false;
  }
  // Counts outside 0 to 128 are refused; the arrays matter only when there is at least one point.
  if (e->pointCount < 0 || e->pointCount > 128 ||
      (e->pointCount > 0 && (e->pointsX[iR] == nullptr || e->pointsY[iR] == nullptr ||
                             e->pointsY[iA] == nullptr || e->pointFlags[iA] == nullptr))) {
    return false;
  }
  const PlanarImage* ref = e->thumbnails[iR];
  return altAllYuv444({ref, e->thumbnails[iA], e->matched[iA]}) &&
         altSameSize(ref, {e->thumbnails[iA], e->matched[iA], e->darkDiffMap, e->darkUseMask,
                           e->darkGhostMask, e->darkUseSoft, e->ghostSoft, e->blendMasks[iA],
                           e->blendMasks[iR], e->pairMaskA, e->pairMaskB});
}

// Step 2: block classes, their borders and opening, clipped cells as
// highlights, and the highlights' holes filled.
int32_t blockClasses(CvxMemHandle mem, Stage& s) {
  const AltEngine* e = s.e;
  altPairBlockClasses(e->blockMaps[s.iR], e->blockMaps[s.iA], s.bw, s.bh, s.block[kHi],
                      s.block[kClip]);
  // The classifier writes inner cells only, so the borders are filled before the openings; zeros
  // there would wear away regions that touch the edge.
  for (PairBlock b : {kHi, kClip}) imgExtendBorderU8(s.block[b], s.bw, s.bh, 2);
  gstMaskOpen(s.cells(kClip), s.bw, s.bh, 1);
  gstMaskOpen(s.cells(kHi), s.bw, s.bh, 1);
  gstMaskOr(s.cells(kHi), s.cells(kClip), s.bw, s.bh);
  Labeler lab{};
  int32_t rc = gstLabelerCreate(mem, &lab, s.bw, s.bh, s.bw);
  // Labelled after the clipped cells are merged in, so that the hole filling sees the final
  // highlight plane.
  if (rc == HDR_OK && gstLabel8(mem, &lab, s.block[kHi]) < 0) rc = HDR_ERR_NOMEM;
  if (rc == HDR_OK) rc = mskFillHoles(mem, &lab, s.block[kHi], s.scratch, kAltBlockHoleArea);
  mskLabelerDestroy(mem, &lab);
  return rc;
}

// Step 3: A's dark cells.
int32_t otherDarkCells(CvxMemHandle mem, Stage& s) {
  return altPairDarkCells(mem, s.e->blockMaps[s.iA], s.bw, s.bh, s.block[kOtherDark]);
}

// Step 4: the candidates.
int32_t candidates(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  // Reads the highlight and clipped cells, so blockClasses must come first, and leaves the
  // candidates in kGhost for decisions. darkMatch240 is not computed in this stage and must be set
  // beforehand.
  return altPairDiffMasks(mem, s.R, s.A, e->matched[s.iA], &e->darkDiffMap->plane[0],
                          s.img[kDiffPix], &e->validRects[s.iA], e->pointsX, e->pointsY,
                          e->pointFlags, e->pointCount, s.iA, s.iR, s.block[kHi], s.block[kClip],
                          s.block[kGhost], s.bw, s.bh, e->params.level, e->darkMatch240);
}

// Steps 6 and 7: a decision per candidate component, then the highlight
// components that a moving object reaches into clipped cells.
int32_t decisions(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  const uint16_t* refMap = e->blockMaps[s.iR];
  // Both labellers start zeroed because the destroy calls at the end run on every path, including
  // one where creation failed.
  Labeler H{}, G{};
  int32_t rc = gstLabelerCreate(mem, &H, s.bw, s.bh, s.bw);
  if (rc == HDR_OK) rc = gstLabelerCreate(mem, &G, s.bw, s.bh, s.bw);
  const int32_t countH = rc == HDR_OK ? gstLabel8(mem, &H, s.block[kHi]) : 0;
  const int32_t countG = rc == HDR_OK && countH >= 0 ? gstLabel8(mem, &G, s.block[kGhost]) : 0;
  if (countH < 0 || countG < 0) rc = HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    e->ghostOverSaturation = 0;
    int32_t sat = 0;
    // Counts nearly saturated reference cells over the whole padded plane, border included;
    // altPairGhostRule compares the count with n / 8.
    for (int64_t i = 0; i < s.n; ++i) sat += int16_t(refMap[i]) > 250 ? 1 : 0;
    uint8_t* hi = s.block[kHi];
    uint8_t* ghost = s.block[kGhost];
    // The loop is held to the labeller's capacity as well as the count, so that it does not index
    // past the records.
    for (int32_t k = 0; k < minI(countG, G.capacity); ++k) {
      int32_t cH = 0, cD = 0, cS = 0, cF = 0;
      gstForComponent(G, k, s.bw, [&](ptrdiff_t i) {
        cH += hi[i] != 0;
        cD += s.block[kOtherDark][i] != 0;
        cS += int16_t(refMap[i]) > 252;
        cF += s.block[kFace][i] != 0;
      });
      // The rule sees the component's area and how many of its cells are highlight, dark in A,
      // above 252 in the reference, or face.
      const int32_t rule = altPairGhostRule(G.records[k].area, cH, cD, cS, cF, sat, s.n);
      if (altPairRuleKeeps(rule)) {
        if (rule == 8) e->ghostOverSaturation = 1;
        gstForComponent(G, k, s.bw, [&](ptrdiff_t i) { s.block[kKeep][i] = 255; });
      } else {
        // A rejected candidate is also wiped from the ghost plane, so after this loop that plane
        // holds kept candidates alone. The labels are a separate map, so the wiping does not
        // disturb the components still to be visited.
        gstForComponent(G, k, s.bw, [&](ptrdiff_t i) {
          s.block[kReject][i] = 255;
          ghost[i] = 0;
        });
      }
    }
    // Leaves only the inner cells of large kept candidates, so a thin or slight overlap does not
    // count as reaching a highlight below.
    mskErode(ghost, s.bw, s.bw, s.bh, 4);
    e->ghostOverHighlight = 0;
    const uint8_t* clip = s.block[kClip];
    for (int32_t k = 0; k < minI(countH, H.capacity); ++k) {
      bool reached = false;
      gstForComponent(H, k, s.bw, [&](ptrdiff_t i) { reached = reached || (ghost[i] && clip[i]); });
      if (!reached) continue;
      // One shared cell is enough to mark the whole highlight component as kept, which later takes
      // its pixels from A. Cells may then be in both kKeep and kReject; pixelMasks settles that in
      // favour of kReject.
      gstForComponent(H, k, s.bw, [&](ptrdiff_t i) { s.block[kKeep][i] = 255; });
      e->ghostOverHighlight = 1;
    }
  }
  mskLabelerDestroy(mem, &G);
  mskLabelerDestroy(mem, &H);
  return rc;
}

// Step 8: the reference's exposure masks and A's dark pixels.
void exposureMasks(Stage& s) {
  const AltEngine* e = s.e;
  // No low mask is wanted, hence the null image and 0. kTempT is working space for this call, and
  // its content is not used afterwards.
  altRefExposureMasks(s.R, s.img[kRefHigh], s.img[kRefPeak], nullptr, 0, s.img[kTempT]);
  const PlanarImage* face = e->pairMaskA;
  const GstMask dark = s.m(kOtherDarkPix);
  for (int32_t y = 0; y < s.h; ++y) {
    const uint8_t* a = s.A->plane[0] + int64_t(y) * s.A->pitch[0];
    const uint8_t* f = face->plane[0] + int64_t(y) * face->pitch[0];
    uint8_t* d = dark.data + int64_t(y) * dark.pitch;
    for (int32_t x = 0; x < s.w; ++x) {
      // A value of 50 counts as dark where the face mask is above 128, but not elsewhere, where
      // the limit is 32.
      const int32_t limit = f[x] > kFaceMaskSet ? kDarkPixelFace : kDarkPixel;
      d[x] = a[x] < limit ? 255 : 0;
    }
  }
  const GstMask diff = s.m(kDiffPix);
  // Widened by one pixel before pixelMask intersects the up-sampled cells with it.
  mskDilate(diff.data, diff.pitch, s.w, s.h, 1);
  gstMaskOpen(dark, s.w, s.h, 1);
}

// out = the up-sampled cells AND darkDiffPix, OR the up-sampled cells
// eroded by 2 (scratch holds them).
void pixelMask(Stage& s, PairBlock cells, PlanarImage* out) {
  const GstMask o = altMask(out), t = s.m(kTempT);
  gstUpsampleCells(s.block[cells], s.bw, s.bh, o, s.w, s.h);
  // Cells are coarse, so their outer part is cut back to pixels that really differ.
  altMaskAnd(o.data, s.w, s.h, o.pitch, s.img[kDiffPix]->plane[0], s.img[kDiffPix]->pitch[0]);
  // Eroding a copy leaves the decision plane intact. The eroded core is added in full, so the
  // inside of a large object stays covered even where its pixels happen to match.
  CvxMemCpy(s.scratch, s.block[cells], size_t(s.n));
  mskErode(s.scratch, s.bw, s.bw, s.bh, 2);
  gstUpsampleCells(s.scratch, s.bw, s.bh, t, s.w, s.h);
  gstMaskOr(o, t, s.w, s.h);
}

// A copy of mask box-filtered into soft (radius 8, twice the mean).
int32_t softMask(CvxMemHandle mem, const PlanarImage* mask, PlanarImage* soft) {
  altCopyPlane(mask->plane[0], mask->pitch[0], soft->plane[0], soft->pitch[0], mask->width,
               mask->height);
  // Filters the copy in place, so the hard mask stays 0 or 255. At twice the mean, a box half full
  // of 255 already gives about 255.
  return fltBoxMeanU8(mem, soft->plane[0], soft->width, soft->height, soft->pitch[0], kSoftRadius,
                      FLT_BOX_MEAN_TWICE);
}

// Step 9: pixel masks of the decisions and their effect on the exposure
// masks, and the soft masks.
int32_t pixelMasks(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  const int32_t w = s.w, h = s.h;
  // Both calls use kTempT and the scratch plane, so they must run one after the other. The borders
  // are treated once both masks exist.
  pixelMask(s, kKeep, e->darkGhostMask);
  pixelMask(s, kReject, e->darkUseMask);
  altExtendBorder5(e->darkUseMask->plane[0], w, h, e->darkUseMask->pitch[0]);
  altExtendBorder5(e->darkGhostMask->plane[0], w, h, e->darkGhostMask->pitch[0]);
  const GstMask use = altMask(e->darkUseMask), ghost = altMask(e->darkGhostMask);
  const GstMask t = s.m(kTempT), peak = s.m(kRefPeak), high = s.m(kRefHigh);
  // Where both masks claim a pixel, the use mask wins, and the two are disjoint from here on.
  gstMaskClear(ghost, use, w, h);
  gstMaskCopy(t, ghost, w, h);
  // The ghost is widened by one pixel for the peaks only; the highlight mask below is cleared with
  // the unwidened one.
  mskDilate(t.data, t.pitch, w, h, 1);
  gstMaskClear(peak, t, w, h);
  gstMaskOr(peak, use, w, h);
  gstMaskClear(high, s.m(kOtherDarkPix), w, h);
  gstMaskClear(high, ghost, w, h);
  // Added last, so pixels marked for use stay highlights even where A is dark. Swapping this with
  // the clears above would lose them.
  gstMaskOr(high, use, w, h);
  // The soft masks are made after the overlap is resolved, so ghostSoft does not start from pixels
  // that belong to the use mask.
  int32_t rc = softMask(mem, e->darkUseMask, e->darkUseSoft);
  if (rc == HDR_OK) rc = softMask(mem, e->darkGhostMask, e->ghostSoft);
  return rc;
}

// Step 10: the highlight border by a graph cut of R against A's matched
// copy, then the peaks near the highlights.
int32_t highlightCut(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  const int32_t w = s.w, h = s.h;
  const GstMask S = s.m(kTempS), K = s.m(kTempK), T = s.m(kTempT), high = s.m(kRefHigh);
  const GstMask use = altMask(e->darkUseMask);
  gstMaskCopy(S, high, w, h);
  // S is the sure core and K the outer limit. Together they leave a band from 2 pixels inside the
  // edge to 8 pixels outside it for the cut to settle.
  mskErode(S.data, S.pitch, w, h, 2);
  gstMaskOr(S, use, w, h);
  gstMaskCopy(K, high, w, h);
  mskDilate(K.data, K.pitch, w, h, 8);
  gstMaskClear(K, altMask(e->darkGhostMask), w, h);
  gstMaskClear(K, s.m(kOtherDarkPix), w, h);
  // Restored after the clears, so a source seed from the use mask is not tied to the sink as well.
  gstMaskOr(K, use, w, h);
  // Planes too small to cut keep their seeds; only memory ends the stage.
  const int32_t rc = altGraphCutPlanes(mem, s.R, e->matched[s.iA], S.data, K.data, w, h, S.pitch);
  if (rc == HDR_ERR_NOMEM) return rc;
  gstMaskCopy(high, S, w, h);
  gstMaskCopy(T, high, w, h);
  // Peaks within the 8-pixel dilation of the cut region are added back to it. Ghost pixels outside
  // the use mask were already taken out of the peaks in pixelMasks, so they cannot return this
  // way.
  mskDilate(T.data, T.pitch, w, h, 8);
  altMaskAnd(T.data, w, h, T.pitch, s.img[kRefPeak]->plane[0], s.img[kRefPeak]->pitch[0]);
  gstMaskOr(high, T, w, h);
  return HDR_OK;
}

// The guided filter of blendMasks[A] by A's work image, through a copy.
int32_t guideBlend(CvxMemHandle mem, Stage& s, PlanarImage* blendA) {
  // The input is copied so that the filter does not read from the plane it writes. This overwrites
  // kTempS, so highlightCut must be done with it.
  PlanarImage* G = s.img[kTempS];
  altCopyPlane(blendA->plane[0], blendA->pitch[0], G->plane[0], G->pitch[0], s.w, s.h);
  return fltGuided(mem, s.A, G, kBlendRadius, nullptr, blendA, kBlendEps);
}

// A copy of src box-filtered by one or two passes into dst.
int32_t boxCopy(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst, int32_t radius1,
                int32_t mode1, int32_t radius2, int32_t mode2) {
  altCopyPlane(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], dst->width,
               dst->height);
  int32_t rc = fltBoxMeanU8(mem, dst->plane[0], dst->width, dst->height, dst->pitch[0], radius1,
                            mode1);
  // A second radius of 0 means a single pass, and mode2 is then ignored.
  if (rc == HDR_OK && radius2 > 0) {
    rc = fltBoxMeanU8(mem, dst->plane[0], dst->width, dst->height, dst->pitch[0], radius2, mode2);
  }
  return rc;
}

// Step 11: the blend masks.
int32_t blendMasks(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  const int32_t w = s.w, h = s.h;
  PlanarImage* blendA = e->blendMasks[s.iA];
  PlanarImage* blendR = e->blendMasks[s.iR];
  const GstMask high = s.m(kRefHigh), ghost = altMask(e->darkGhostMask);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* hr = high.data + int64_t(y) * high.pitch;
    uint8_t* a = blendA->plane[0] + int64_t(y) * blendA->pitch[0];
    uint8_t* r = blendR->plane[0] + int64_t(y) * blendR->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      // The two planes start as exact complements. Only A's plane is changed below, so after the
      // filtering they need not add up to 255.
      a[x] = hr[x] != 0 ? 255 : 0;
      r[x] = hr[x] != 0 ? 0 : 255;
    }
  }
  int32_t rc = guideBlend(mem, s, blendA);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* hr = high.data + int64_t(y) * high.pitch;
    const uint8_t* g = ghost.data + int64_t(y) * ghost.pitch;
    uint8_t* a = blendA->plane[0] + int64_t(y) * blendA->pitch[0];
    // Removes weight that the filter spread onto ghost pixels outside the highlights; highlight
    // pixels keep theirs.
    for (int32_t x = 0; x < w; ++x) a[x] = hr[x] == 0 && g[x] != 0 ? 0 : a[x];
  }
  // The usual ending: a second guided pass smooths the zeroed places. The damping below runs only
  // if a rule 8 candidate was kept and no highlight component was reached.
  if (e->ghostOverSaturation != 1 || e->ghostOverHighlight != 0) return guideBlend(mem, s, blendA);
  // A moving object over saturated cells that took no highlight: damp A by
  // the difference where both the blend and the ghost reach.
  PlanarImage* Ab = s.img[kTempS];
  PlanarImage* Bb = s.img[kTempK];
  PlanarImage* Db = s.img[kTempT];
  // The three temporaries are free by now and hold smoothed copies of the blend, the ghost mask
  // and the difference map, so blendA can be rewritten while its old, blurred values are read.
  rc = boxCopy(mem, blendA, Ab, 8, FLT_BOX_MEAN, 0, 0);
  if (rc == HDR_OK) rc = boxCopy(mem, e->darkGhostMask, Bb, 8, FLT_BOX_MEAN, 0, 0);
  if (rc == HDR_OK) rc = boxCopy(mem, e->darkDiffMap, Db, 2, FLT_BOX_MEAN_TWICE, 4, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ab = Ab->plane[0] + int64_t(y) * Ab->pitch[0];
    const uint8_t* bb = Bb->plane[0] + int64_t(y) * Bb->pitch[0];
    const uint8_t* db = Db->plane[0] + int64_t(y) * Db->pitch[0];
    uint8_t* a = blendA->plane[0] + int64_t(y) * blendA->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      // With ab = 200, a smoothed difference of 10 gives 120, and one of 25 or more gives 0. The
      // signed integer and the clamp keep a negative result from wrapping round in the byte.
      const int32_t v = ab[x] - 8 * db[x];
      if (ab[x] != 0 && bb[x] != 0) a[x] = uint8_t(v > 0 ? v : 0);
    }
  }
  return HDR_OK;
}

// Steps 2 to 11 once the work planes exist.
int32_t runStage(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  // These three steps do not use the contents of the face masks, so they can run before the face
  // task is joined.
  int32_t rc = blockClasses(mem, s);
  if (rc == HDR_OK) rc = otherDarkCells(mem, s);
  if (rc == HDR_OK) rc = candidates(mem, s);
  if (rc != HDR_OK) return rc;
  // The face task's masks are complete once it is joined.
  altReleaseFaceTaskPair(mem, e);
  // Must follow the join, and must precede decisions, which counts face cells in each candidate.
  // exposureMasks also relies on the join, through pairMaskA.
  altMaskToBlocksPair(e->pairMaskB, s.block[kFace], s.bw, s.bh);
  // Also sets the two engine flags that blendMasks tests at the end.
  rc = decisions(mem, s);
  if (rc != HDR_OK) return rc;
  exposureMasks(s);
  rc = pixelMasks(mem, s);
  if (rc == HDR_OK) rc = highlightCut(mem, s);
  if (rc == HDR_OK) rc = blendMasks(mem, s);
  return rc;
}

}  // namespace

// Marks highlight cells from the reference alone where it is saturated, and otherwise from the
// structure of the two maps. Border cells are left untouched, and so are the clipped cells where
// the reference is below 225, so clipBlocks must arrive zeroed.
void altPairBlockClasses(const uint16_t* refMap, const uint16_t* otherMap, int32_t bw, int32_t bh,
                         uint8_t* hiBlocks, uint8_t* clipBlocks) {
  for (int32_t y = 1; y <= bh - 2; ++y) {
    for (int32_t x = 1; x <= bw - 2; ++x) {
      const int64_t i = int64_t(y) * bw + x;
      const int32_t r = altMapCell(refMap, bw, x, y);
      if (r >= kSaturatedBlock) {
        hiBlocks[i] = 255;
        // A clipped cell is one saturated in the reference but not in the other frame, where the
        // other can therefore still hold detail.
        clipBlocks[i] = altMapCell(otherMap, bw, x, y) < kSaturatedBlock ? 255 : 0;
      } else {
        const int32_t gR = altMapStructure(refMap, bw, x, y);
        const int32_t gO = altMapStructure(otherMap, bw, x, y);
        // The other frame must show over one and a half times the structure: with gR = 10 the
        // limit is 15, so 16 passes and 15 does not. With gR = 0, a structure of 1 is enough.
        hiBlocks[i] = gO > (3 * gR) >> 1 ? 255 : 0;
      }
    }
  }
}

// Marks cells of the other map below 32, then labels them and wipes the small components. The map
// must already be padded, because the border cells are read too.
int32_t altPairDarkCells(CvxMemHandle mem, const uint16_t* otherMap, int32_t bw, int32_t bh,
                         uint8_t* dark) {
  const int64_t n = int64_t(bw) * bh;
  for (int64_t i = 0; i < n; ++i) dark[i] = int16_t(otherMap[i]) < kDarkBlock ? 255 : 0;
  Labeler lab{};
  int32_t rc = gstLabelerCreate(mem, &lab, bw, bh, bw);
  const int32_t count = rc == HDR_OK ? gstLabel8(mem, &lab, dark) : 0;
  if (count < 0) rc = HDR_ERR_NOMEM;
  // Integer division: 3000 cells give a limit of 10, so components of 9 cells go and those of 10
  // stay. Below 300 cells the limit is 0 and nothing is removed.
  const int64_t minArea = n / kDarkBlockDivisor;
  for (int32_t k = 0; rc == HDR_OK && k < minI(count, lab.capacity); ++k) {
    if (lab.records[k].area >= minArea) continue;
    gstForComponent(lab, k, bw, [&](ptrdiff_t i) { dark[i] = 0; });
  }
  mskLabelerDestroy(mem, &lab);
  return rc;
}

// Returns the number of the first rule that matches, so the order is part of the logic: a later
// rule sees only components that the earlier ones let through. altPairRuleKeeps then turns the
// number into a verdict.
int32_t altPairGhostRule(int32_t a, int32_t cH, int32_t cD, int32_t cS, int32_t cF, int32_t sat,
                         int64_t n) {
  if (a == cH) return 1;
  if (a < n / 300 && cH > 0 && cD == 0) return 2;
  // From here on a component has at least 3 reference cells above 252.
  if (cS <= 2) return 3;
  if (cH > 0 && cD <= 4 && cF == 0) return 4;
  // Rule 4 has already taken face-free highlight components with up to 4 dark cells, so this one
  // matters from cD = 5. That needs a / 8 of at least 6, an area of 48 cells or more.
  if (cH > 0 && sat > n / 8 && cF == 0 && cD < a / 8) return 5;
  // For the same reason this rule starts to matter at 96 cells, where a / 16 reaches 6.
  if (cH > 32 && cF == 0 && cD < a / 16) return 6;
  // The product is taken in 64 bits so that a large area cannot overflow. Below 64 cells a / 64 is
  // 0, so no dark cell is tolerated.
  if (128 * int64_t(a) < n && cF < 2 && cD <= a / 64) return 7;
  return 8;
}

int32_t altGhostStagePair(CvxMemHandle mem, AltEngine* e) {
  if (!stageInputsValid(e)) return HDR_ERR_PARAM;
  // Zeroed so that scratch and images not yet created are null when the clean-up runs after an
  // early failure.
  Stage s{};
  s.e = e;
  s.iA = e->darkIndex;
  s.iR = e->refIndex;
  s.R = e->thumbnails[s.iR];
  s.A = e->thumbnails[s.iA];
  s.w = s.R->width;
  s.h = s.R->height;
  s.bw = e->paddedCols;
  s.bh = e->paddedRows;
  s.n = int64_t(s.bw) * s.bh;
  // The zeros are relied on: kClip, kKeep and kReject have cells that no step writes before they
  // are read.
  uint8_t* blocks = imgMemAllocZeroed<uint8_t>(mem, kPairBlocks * s.n);
  uint16_t* wide = imgMemAllocArray<uint16_t>(mem, s.n);
  int32_t rc = blocks != nullptr && wide != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  for (int32_t i = 0; i < kPairImages && rc == HDR_OK; ++i) {
    if (imgCreate(&s.img[i], s.w, s.h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    s.scratch = imgMemAllocArray<uint8_t>(mem, s.n);
    if (s.scratch == nullptr) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    for (int32_t i = 0; i < kPairBlocks; ++i) s.block[i] = blocks + i * s.n;
    // Both maps are padded in place through the one temporary, so they must be compact on entry
    // and have room for the padded grid. They stay padded after the stage.
    fusPadGridInPlace(e->blockMaps[s.iA], wide, e->cellCols, e->cellRows);
    fusPadGridInPlace(e->blockMaps[s.iR], wide, e->cellCols, e->cellRows);
    rc = runStage(mem, s);
  }
  // Success and failure both end here, so the work memory is released whatever rc holds.
  imgMemRelease(mem, s.scratch);
  for (PlanarImage*& img : s.img) imgDestroy(&img, mem);
  imgMemRelease(mem, wide);
  imgMemRelease(mem, blocks);
  return rc;
}
