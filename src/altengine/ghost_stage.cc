// ghost_stage.cc: the three-frame ghost stage, from thresholds and block
// classes to the final blend masks.
#include "altengine/ghost_stage.h"

#include "align/ghost.h"
#include "altengine/bright_diff.h"
#include "altengine/frame_stats.h"
#include "altengine/ghost_candidates.h"
#include "altengine/ghost_decisions.h"
#include "altengine/ghost_masks.h"
#include "altengine/ghost_weights.h"
#include "altengine/mask_view.h"
#include "altengine/plane_view.h"
#include "image/alloc.h"
#include "image/border.h"
#include "image/filter_guided.h"
#include "image/morphology.h"
#include "vantrel_hdr.h"

namespace {

// Builds the blend masks of three frames by working from coarse block cells down to pixels.
// altGhostStage checks the inputs, allocates the work planes, widens the block maps and hands over
// to runStage, which fixes the order: thresholds, cell classes, difference candidates, decisions,
// pixel masks, graph cuts, overlap, selection planes, final weights. The steps share one Stage
// struct: cell planes and work images pass from one to the next, while inputs and results live in
// the AltEngine. The temporary images are overwritten by several steps, so reordering steps can
// destroy data that is still needed.
inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// Block values from this on are saturated.
constexpr int32_t kSaturatedBlock = 225;
// Darkest-frame damping: R > 240 with the darkest luma above this.
constexpr int32_t kDarkSaturated = 128;
// Offset of the darkest frame's strong threshold above the ghost level.
constexpr int32_t kDarkStrongOffset = 4;
// Guided filtering of the selection planes.
constexpr int32_t kSelectRadius = 4;
constexpr double kSelectEps = 2.0;
// Pixels closer than this to the border keep both regions in the overlap step.
constexpr int32_t kOverlapMargin = 4;

// The nine block planes of the stage and the hole-filling scratch plane.
enum StageBlock {
  kHi,
  kShadow,
  kBrightSat,
  kDarkGhost,
  kBrightGhost,
  kDarkReject,
  kDarkKeep,
  kBrightReject,
  kBrightKeep,
  kScratch,
  // Count of the planes above; altGhostStage sizes its single allocation by it, so a new plane
  // must be added before this entry.
  kStageBlocks
};

// The stage's own work images: the eight of its masks and the two
// temporaries of the graph cuts, the overlap step and the selection planes.
enum StageImage {
  kDarkDiffPix,
  kBrightDiffPix,
  kDarkDeep,
  kBrightLit,
  kRefHigh,
  kRefLow,
  kRefPeak,
  kGhostUnion,
  // The two temporaries carry nothing from one step to the next: cutRegion, graphCuts,
  // resolveOverlap and selectionPlanes overwrite them freely.
  kTempS,
  kTempK,
  kStageImages
};

// Working state of one run. The engine and its images are borrowed, the block pointers are slices
// of one allocation, and the img entries are created and destroyed by altGhostStage. low and j are
// filled in by runStage before the steps that read them.
struct Stage {
  AltEngine* e;
  int32_t iD, iR, iB;
  int32_t w, h, bw, bh;
  const PlanarImage* R;   // reference work image
  const PlanarImage* Td;  // darkest and brightest work images
  const PlanarImage* Tb;
  uint8_t* block[kStageBlocks];
  PlanarImage* img[kStageImages];
  int32_t low;  // max(dark threshold, 64)
  int32_t j;    // the darkest frame's match of the reference's upper tail

  GstMask m(StageImage i) const { return altMask(img[i]); }
  // The cell planes have no padding between rows, so bw serves as the pitch.
  GstMask cells(StageBlock i) const { return GstMask{block[i], bw}; }
};

// Checks roles, grid, buffers and image sizes before anything is allocated or written. The roles
// must differ because they index the engine's per-frame arrays: two equal roles would make two
// selection planes share one blend mask.
bool stageInputsValid(const AltEngine* e) {
  if (e == nullptr || !altValidRole(e->darkIndex) || !altValidRole(e->refIndex) ||
      !altValidRole(e->brightIndex) || e->darkIndex == e->refIndex ||
      e->darkIndex == e->brightIndex || e->refIndex == e->brightIndex) {
    return false;
  }
  const int32_t iD = e->darkIndex, iR = e->refIndex, iB = e->brightIndex;
  // The padded grid is the compact one plus one border cell on each side, which is what the index
  // arithmetic of the block planes relies on.
  if (e->cellCols < 1 || e->cellRows < 1 || e->paddedCols != e->cellCols + 2 ||
      e->paddedRows != e->cellRows + 2) {
    return false;
  }
  for (int32_t i : {iD, iR, iB}) {
    if (e->blockMaps[i] == nullptr || e->histograms[i] == nullptr) return false;
  }
  // Point arrays are needed only when there are points, so a count of 0 passes with null arrays.
  if (e->pointCount > 0 && (e->pointsX[iR] == nullptr || e->pointsY[iR] == nullptr ||
                            e->pointsY[iB] == nullptr || e->pointFlags[iB] == nullptr)) {
    return false;
  }
  const PlanarImage* ref = e->thumbnails[iR];
  // Five images must be YUV 4:4:4; the rest are compared for size, because the pixel loops apply
  // the reference's w and h to them.
  return altAllYuv444(
             {ref, e->thumbnails[iD], e->thumbnails[iB], e->matched[iD], e->matched[iB]}) &&
         altSameSize(ref, {e->thumbnails[iD], e->thumbnails[iB], e->matched[iD], e->matched[iB],
                           e->highlightMask, e->darkUseMask, e->darkGhostMask, e->brightUseMask,
                           e->brightGhostMask, e->ghostMask, e->darkUseSoft, e->brightUseSoft,
                           e->ghostSoft, e->darkDiffMap, e->brightDiffMap, e->blendMasks[0],
                           e->blendMasks[1], e->blendMasks[2]});
}

// Widens the three block maps (brightest, reference, darkest) in place to
// bw x bh with a replicated border, through the temporary wide.
void widenBlockMaps(const Stage& s, uint16_t* wide) {
  const AltEngine* e = s.e;
  const int64_t compact = int64_t(e->cellCols) * e->cellRows;
  for (int32_t i : {s.iB, s.iR, s.iD}) {
    // The compact values go through wide because source and destination share a buffer. That
    // buffer must already have room for the padded grid: a 10 x 8 map of 80 values grows to 12 x
    // 10 = 120. The maps must be compact on entry, so they have to be refilled before another run
    // of the stage.
    CvxMemCpy(wide, e->blockMaps[i], size_t(compact) * sizeof(uint16_t));
    imgPadBorderU16(wide, e->blockMaps[i], e->cellCols, e->cellRows);
  }
}

// Step 3: block classes, their borders, opening and hole filling.
int32_t blockClasses(CvxMemHandle mem, Stage& s) {
  const AltEngine* e = s.e;
  altBlockClasses(e->blockMaps[s.iD], e->blockMaps[s.iR], e->blockMaps[s.iB], s.bw, s.bh, s.low,
                  s.block[kHi], s.block[kShadow], s.block[kBrightSat]);
  // One labeller serves both planes in turn; its labels are replaced by each gstLabel8 call.
  Labeler lab{};
  int32_t rc = gstLabelerCreate(mem, &lab, s.bw, s.bh, s.bw);
  for (StageBlock b : {kShadow, kHi}) {
    if (rc != HDR_OK) break;
    // altBlockClasses leaves the border cells at 0, so they are filled from the inside first;
    // otherwise the erosion in the opening would eat into regions that touch the edge.
    imgExtendBorderU8(s.block[b], s.bw, s.bh, 2);
    gstMaskOpen(s.cells(b), s.bw, s.bh, 1);
    // Labels are taken after the opening, so the hole filling works on the cleaned cells. A
    // negative count is reported as lack of memory.
    if (gstLabel8(mem, &lab, s.block[b]) < 0) rc = HDR_ERR_NOMEM;
    if (rc == HDR_OK)
      rc = mskFillHoles(mem, &lab, s.block[b], s.block[kScratch], kAltBlockHoleArea);
  }
  mskLabelerDestroy(mem, &lab);
  return rc;
}

// Steps 4 to 6: the darkest frame's candidates.
int32_t darkCandidates(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  AltDiffCandidates a{};
  a.ref = s.R;
  a.other = s.Td;
  a.matched = e->matched[s.iD];
  a.diffMap = e->darkDiffMap;
  a.diffPix = s.img[kDarkDiffPix];
  a.rect = &e->validRects[s.iD];
  // Needs the highlight cells of blockClasses, so it must run after it. The candidates land in
  // kDarkGhost, which altClassifyGhostBlobs reads later.
  a.hiBlocks = s.block[kHi];
  a.ghostBlocks = s.block[kDarkGhost];
  a.bw = s.bw;
  a.bh = s.bh;
  a.level = e->params.level;
  a.rules = AltDiffRules{kDarkSaturated, 1, kDarkStrongOffset};
  return altDiffCandidates(mem, &a);
}

// Step 7: the brightest frame's candidates.
int32_t brightCandidates(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  AltBrightDiff a{};
  a.ref = s.R;
  a.other = s.Tb;
  a.matched = e->matched[s.iB];
  a.highlightMask = e->highlightMask;
  a.diffMap = e->brightDiffMap;
  a.diffPix = s.img[kBrightDiffPix];
  a.rect = &e->validRects[s.iB];
  // The whole per-frame point arrays are passed; refIndex and frameIndex pick the reference's and
  // the brightest frame's entries.
  a.xs = e->pointsX;
  a.ys = e->pointsY;
  a.flags = e->pointFlags;
  a.pointCount = e->pointCount;
  a.refIndex = s.iR;
  a.frameIndex = s.iB;
  a.hiBlocks = s.block[kHi];
  a.brightSatBlocks = s.block[kBrightSat];
  a.ghostBlocks = s.block[kBrightGhost];
  a.bw = s.bw;
  a.bh = s.bh;
  a.level = e->params.level;
  a.f = kAltBlockFactor;
  return altBrightDiffMasks(mem, &a);
}

// Step 9: exposure masks of the work images.
void exposureMasks(Stage& s) {
  const int32_t w = s.w, h = s.h;
  // The lower of the two levels wins: with j = 40 and low = 64, pixels of the darkest frame below
  // 40 count as deep.
  const int32_t deep = minI(s.j, s.low);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* td = s.Td->plane[0] + int64_t(y) * s.Td->pitch[0];
    const uint8_t* tb = s.Tb->plane[0] + int64_t(y) * s.Tb->pitch[0];
    uint8_t* dd = s.img[kDarkDeep]->plane[0] + int64_t(y) * s.img[kDarkDeep]->pitch[0];
    uint8_t* bl = s.img[kBrightLit]->plane[0] + int64_t(y) * s.img[kBrightLit]->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      dd[x] = td[x] < deep ? 255 : 0;
      bl[x] = tb[x] > 192 ? 255 : 0;
    }
  }
  // The union is not built before step 11: it holds the dilated highlights.
  altRefExposureMasks(s.R, s.img[kRefHigh], s.img[kRefPeak], s.img[kRefLow], s.low,
                      s.img[kGhostUnion]);
  const GstMask low = s.m(kRefLow);
  // Eroding by 1, dilating by 2 and eroding by 1 is an opening followed by a closing: specks go
  // first, then pinholes are filled, with no overall growth of the region.
  mskErode(low.data, low.pitch, w, h, 1);
  mskDilate(low.data, low.pitch, w, h, 2);
  mskErode(low.data, low.pitch, w, h, 1);
}

// Step 11 for one region: S = erode(region, sourceErode) OR use; K =
// dilate(region, sinkDilate) without ghost and without other, with use; the
// cut of S against matched becomes the region.
int32_t cutRegion(CvxMemHandle mem, Stage& s, StageImage region, int32_t sourceErode,
                  int32_t sinkDilate, const PlanarImage* use, const PlanarImage* ghost,
                  StageImage other, const PlanarImage* matched) {
  const int32_t w = s.w, h = s.h;
  const GstMask S = s.m(kTempS), K = s.m(kTempK), r = s.m(region);
  gstMaskCopy(S, r, w, h);
  // S holds the source seeds. What is in K but not in S is tied to neither side and is left to the
  // cut: with erosion 2 and dilation 8, that is a band from 2 pixels inside the region's edge to 8
  // pixels outside it.
  mskErode(S.data, S.pitch, w, h, sourceErode);
  gstMaskOr(S, altMask(use), w, h);
  gstMaskCopy(K, r, w, h);
  mskDilate(K.data, K.pitch, w, h, sinkDilate);
  gstMaskClear(K, altMask(ghost), w, h);
  gstMaskClear(K, s.m(other), w, h);
  // The use mask is added after both clears, so a pixel that is a source seed through it cannot
  // also be tied to the sink.
  gstMaskOr(K, altMask(use), w, h);
  const int32_t rc = altGraphCutPlanes(mem, s.R, matched, S.data, K.data, w, h, S.pitch);
  // The cut is returned in S, so the region is replaced only after success and keeps its old
  // pixels on an error.
  if (rc == HDR_OK) gstMaskCopy(r, S, w, h);
  return rc;
}

// Step 11: highlight and shadow borders by graph cut, and the ghost union.
int32_t graphCuts(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  const int32_t w = s.w, h = s.h;
  // The highlight border may move far outwards but little inwards (2 in, 8 out); the shadow border
  // below has the opposite limits (8 in, 2 out).
  int32_t rc = cutRegion(mem, s, kRefHigh, 2, 8, e->darkUseMask, e->darkGhostMask, kDarkDeep,
                         e->matched[s.iD]);
  if (rc == HDR_OK) {
    rc = cutRegion(mem, s, kRefLow, 8, 2, e->brightUseMask, e->brightGhostMask, kBrightLit,
                   e->matched[s.iB]);
  }
  if (rc != HDR_OK) return rc;
  const GstMask K = s.m(kTempK), high = s.m(kRefHigh);
  // K is free again after the cuts. Peaks within the 8-pixel dilation of the cut highlight are
  // joined to it, while peaks farther away stay out.
  gstMaskCopy(K, high, w, h);
  mskDilate(K.data, K.pitch, w, h, 8);
  altMaskAnd(K.data, w, h, K.pitch, s.img[kRefPeak]->plane[0], s.img[kRefPeak]->pitch[0]);
  gstMaskOr(high, K, w, h);
  // Built from here on because exposureMasks used this image as scratch. resolveOverlap and
  // selectionPlanes read it, so it must be complete before they run.
  const GstMask u = s.m(kGhostUnion);
  gstMaskCopy(u, altMask(e->darkUseMask), w, h);
  gstMaskOr(u, altMask(e->brightUseMask), w, h);
  gstMaskOr(u, altMask(e->ghostMask), w, h);
  return HDR_OK;
}

// Step 12: pixels both in the opened highlight and shadow regions, away
// from the border and from ghosts, go to the shadow side where the
// brightest frame is below 208 around them and no highlight of the darkest
// frame lies there (or it is dark), else to the highlight side.
void resolveOverlap(Stage& s) {
  const AltEngine* e = s.e;
  const int32_t w = s.w, h = s.h;
  const GstMask S = s.m(kTempS), K = s.m(kTempK);
  // The tests read opened copies while the loop writes to the originals, so the outcome does not
  // depend on the scan order. Overlaps too thin for the opening stay in both regions, and
  // selectionPlanes then gives them to the highlight.
  gstMaskCopy(S, s.m(kRefHigh), w, h);
  gstMaskOpen(S, w, h, 4);
  gstMaskCopy(K, s.m(kRefLow), w, h);
  gstMaskOpen(K, w, h, 4);
  const GstMask u = s.m(kGhostUnion), high = s.m(kRefHigh), low = s.m(kRefLow);
  const GstMask hl = altMask(e->highlightMask);
  const int32_t pb = s.Tb->pitch[0];
  // The margin also keeps the reads of the four neighbours inside the image. With a side below 9
  // pixels the loop does nothing.
  for (int32_t y = kOverlapMargin; y < h - kOverlapMargin; ++y) {
    const uint8_t* tb = s.Tb->plane[0] + int64_t(y) * pb;
    const uint8_t* td = s.Td->plane[0] + int64_t(y) * s.Td->pitch[0];
    for (int32_t x = kOverlapMargin; x < w - kOverlapMargin; ++x) {
      const int64_t i = int64_t(y) * S.pitch + x;
      if (S.data[i] == 0 || K.data[int64_t(y) * K.pitch + x] == 0 ||
          u.data[int64_t(y) * u.pitch + x] != 0) {
        continue;
      }
      const bool dim =
          tb[x] < 208 && tb[x - 1] < 208 && tb[x + 1] < 208 && tb[x - pb] < 208 && tb[x + pb] < 208;
      // With all five brightest values below 208 and the highlight mask set, td = 50 gives shadow
      // and td = 100 gives highlight. One brightest value of 208 or more gives highlight whatever
      // td is.
      const bool shadow = dim && (hl.data[int64_t(y) * hl.pitch + x] == 0 || td[x] < 64);
      low.data[int64_t(y) * low.pitch + x] = shadow ? 255 : 0;
      high.data[int64_t(y) * high.pitch + x] = shadow ? 0 : 255;
    }
  }
}

// Step 13: the selection planes and their guided filtering.
int32_t selectionPlanes(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  const int32_t w = s.w, h = s.h;
  PlanarImage* wd = e->blendMasks[s.iD];
  PlanarImage* wr = e->blendMasks[s.iR];
  PlanarImage* wb = e->blendMasks[s.iB];
  const GstMask high = s.m(kRefHigh), low = s.m(kRefLow);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = wd->plane[0] + int64_t(y) * wd->pitch[0];
    uint8_t* r = wr->plane[0] + int64_t(y) * wr->pitch[0];
    uint8_t* b = wb->plane[0] + int64_t(y) * wb->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      const bool hi = high.data[int64_t(y) * high.pitch + x] != 0;
      // Highlight takes precedence, so exactly one of the three planes gets 255 at a pixel.
      const bool lo = !hi && low.data[int64_t(y) * low.pitch + x] != 0;
      d[x] = hi ? 255 : 0;
      b[x] = lo ? 255 : 0;
      r[x] = hi || lo ? 0 : 255;
    }
  }
  PlanarImage* G = s.img[kTempS];
  // g is a view of G, not a copy: after the second altCopyPlane below it shows the brightest
  // frame's hard plane instead of the darkest frame's.
  const GstMask g = altMask(G), u = s.m(kGhostUnion), use = altMask(e->darkUseMask);
  altCopyPlane(wd->plane[0], wd->pitch[0], G->plane[0], G->pitch[0], w, h);
  int32_t rc = fltGuided(mem, s.Td, G, kSelectRadius, nullptr, wd, kSelectEps);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = wd->plane[0] + int64_t(y) * wd->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      // Doubles the filtered weight where the darkest frame is to be used, capped at 255: 100
      // becomes 200 and 140 becomes 255.
      if (use.data[int64_t(y) * use.pitch + x] != 0) d[x] = uint8_t(minI(2 * d[x], 255));
      // The filter spreads weight beyond the selected pixels; where that reaches an unselected
      // pixel of the ghost union it is removed. This comes after the doubling, so the zero stands.
      if (g.data[int64_t(y) * g.pitch + x] == 0 && u.data[int64_t(y) * u.pitch + x] != 0) d[x] = 0;
    }
  }
  altCopyPlane(wb->plane[0], wb->pitch[0], G->plane[0], G->pitch[0], w, h);
  rc = fltGuided(mem, s.Tb, G, kSelectRadius, nullptr, wb, kSelectEps);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* d = wd->plane[0] + int64_t(y) * wd->pitch[0];
    uint8_t* b = wb->plane[0] + int64_t(y) * wb->pitch[0];
    const uint8_t* gr = g.data + int64_t(y) * g.pitch;
    for (int32_t x = 0; x < w; ++x) {
      if (gr[x] == 0 && u.data[int64_t(y) * u.pitch + x] != 0) b[x] = 0;
      // Where the darkest frame has weight, the brightest keeps its own only on pixels selected
      // for it: the hard plane is 0 or 255, so the minimum yields either 0 or b unchanged.
      if (d[x] != 0) b[x] = uint8_t(minI(b[x], gr[x]));
    }
  }
  return HDR_OK;
}

// Gathers the engine's masks by position, so the order here must follow the field order of
// AltGhostMasks.
AltGhostMasks ghostMasksOf(AltEngine* e) {
  return AltGhostMasks{e->darkUseMask, e->darkGhostMask, e->brightUseMask, e->brightGhostMask,
                       e->ghostMask,   e->darkUseSoft,   e->brightUseSoft, e->ghostSoft};
}

// Steps 2 to 14 once the work planes exist.
int32_t runStage(CvxMemHandle mem, Stage& s) {
  AltEngine* e = s.e;
  e->darkThreshold = gstShadowLevel(e->histograms[s.iR], e->histograms[s.iB]);
  // A floor of 64: a threshold of 50 gives low = 64, while 90 stays 90. It must be set before
  // blockClasses, which passes it on.
  s.low = e->darkThreshold > 64 ? e->darkThreshold : 64;
  s.j = gstDarkClipLevel(e->histograms[s.iD], e->histograms[s.iR]);
  e->darkMatch192 = s.j;
  int32_t rc = blockClasses(mem, s);
  if (rc == HDR_OK) rc = darkCandidates(mem, s);
  if (rc == HDR_OK) rc = brightCandidates(mem, s);
  if (rc == HDR_OK) {
    rc = altClassifyGhostBlobs(mem, s.block[kDarkGhost], s.block[kBrightGhost], s.block[kHi],
                               s.block[kShadow], e->faceCount, e->blockMaps[s.iR],
                               e->blockMaps[s.iB], s.bw, s.bh, s.block[kDarkReject],
                               s.block[kDarkKeep], s.block[kBrightReject], s.block[kBrightKeep]);
  }
  if (rc != HDR_OK) return rc;
  // Needs s.j and s.low, and its masks must be ready before altBuildPixelMasks and the graph cuts,
  // which work on them.
  exposureMasks(s);
  const AltDecisionBlocks decisions{s.block[kDarkReject], s.block[kDarkKeep],
                                    s.block[kBrightReject], s.block[kBrightKeep]};
  const AltStageMasks masks{s.img[kDarkDiffPix], s.img[kBrightDiffPix], s.img[kDarkDeep],
                            s.img[kBrightLit],   s.img[kRefHigh],       s.img[kRefLow],
                            s.img[kRefPeak]};
  const AltGhostMasks out = ghostMasksOf(e);
  rc = altBuildPixelMasks(mem, &decisions, s.bw, s.bh, &masks, &out, kAltBlockFactor);
  if (rc == HDR_OK) rc = graphCuts(mem, s);
  if (rc != HDR_OK) return rc;
  resolveOverlap(s);
  rc = selectionPlanes(mem, s);
  if (rc != HDR_OK) return rc;
  // Filled by position. It takes the engine's own darkThreshold, not s.low with its floor of 64.
  const AltFinalWeights weights{s.Td,
                                s.R,
                                s.Tb,
                                e->darkDiffMap,
                                e->brightDiffMap,
                                e->darkThreshold,
                                e->darkUseMask,
                                e->brightUseMask,
                                e->ghostMask,
                                e->darkUseSoft,
                                e->brightUseSoft,
                                e->ghostSoft,
                                e->blendMasks[s.iD],
                                e->blendMasks[s.iR],
                                e->blendMasks[s.iB]};
  return altFinalizeWeights3(mem, &weights);
}

}  // namespace

AltBlockClass altClassifyBlock(int32_t r, int32_t b, int32_t gR, int32_t gD, int32_t gB,
                               int32_t low) {
  if (r >= kSaturatedBlock) return AltBlockClass{255, 0};
  // A cell with r = 50 and b = 230 under low = 64 gets neither class, because the brightest frame
  // is saturated there.
  if (r < low) return AltBlockClass{0, uint8_t(r < 32 || b < kSaturatedBlock ? 255 : 0)};
  // Multiplying across avoids division: for b > 0, A < D means gD > 1.5 gR, and D >= C compares gD
  // / r with gB / b. With r = 100, b = 180, gR = 10, gD = 30 and gB = 20: A = 2700, D = 5400, C =
  // 2000, so the cell is a highlight. The 64-bit factors keep the products from overflowing.
  const int64_t A = 3 * int64_t(gR) * b / 2;
  const int64_t D = int64_t(gD) * b;
  const int64_t C = int64_t(gB) * r;
  if (A < D) return D >= C ? AltBlockClass{255, 0} : AltBlockClass{0, 255};
  return A < C ? AltBlockClass{0, 255} : AltBlockClass{0, 0};
}

void altBlockClasses(const uint16_t* darkMap, const uint16_t* refMap, const uint16_t* brightMap,
                     int32_t bw, int32_t bh, int32_t low, uint8_t* hiBlocks, uint8_t* shadowBlocks,
                     uint8_t* brightSatBlocks) {
  // The border is skipped because the structure measure looks at neighbouring cells, so the maps
  // must be widened before this runs.
  for (int32_t y = 1; y <= bh - 2; ++y) {
    for (int32_t x = 1; x <= bw - 2; ++x) {
      const int64_t i = int64_t(y) * bw + x;
      const int32_t r = altMapCell(refMap, bw, x, y), b = altMapCell(brightMap, bw, x, y);
      const int32_t gR = altMapStructure(refMap, bw, x, y);
      const int32_t gD = altMapStructure(darkMap, bw, x, y);
      const int32_t gB = altMapStructure(brightMap, bw, x, y);
      const AltBlockClass c = altClassifyBlock(r, b, gR, gD, gB, low);
      hiBlocks[i] = c.hi;
      shadowBlocks[i] = c.shadow;
      // This plane is set but not cleared here, unlike the other two, so the caller must pass it
      // zeroed.
      if (b >= kSaturatedBlock) brightSatBlocks[i] = 255;
    }
  }
}

int32_t altGhostStage(CvxMemHandle mem, AltEngine* e) {
  if (!stageInputsValid(e)) return HDR_ERR_PARAM;
  // Zeroed so that images not created by the time of a failure are null in the clean-up loop.
  Stage s{};
  s.e = e;
  s.iD = e->darkIndex;
  s.iR = e->refIndex;
  s.iB = e->brightIndex;
  s.R = e->thumbnails[s.iR];
  s.Td = e->thumbnails[s.iD];
  s.Tb = e->thumbnails[s.iB];
  s.w = s.R->width;
  s.h = s.R->height;
  s.bw = e->paddedCols;
  s.bh = e->paddedRows;
  const int64_t cells = int64_t(s.bw) * s.bh;
  // One zeroed allocation holds all the cell planes. The zeros matter: altBlockClasses leaves
  // border cells and unsaturated kBrightSat cells unwritten.
  uint8_t* blocks = imgMemAllocZeroed<uint8_t>(mem, kStageBlocks * cells);
  uint16_t* wide = imgMemAllocArray<uint16_t>(mem, cells);
  int32_t rc = blocks != nullptr && wide != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  for (int32_t i = 0; i < kStageImages && rc == HDR_OK; ++i) {
    if (imgCreate(&s.img[i], s.w, s.h, IMG_FMT_GRAY8, mem) != HDR_OK) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    // Plane i starts at i * cells, so kDarkGhost, entry 3, begins at 3 * cells.
    for (int32_t i = 0; i < kStageBlocks; ++i) s.block[i] = blocks + i * cells;
    widenBlockMaps(s, wide);
    rc = runStage(mem, s);
  }
  // Reached on success and on failure alike, so a new step must set rc rather than return early.
  for (PlanarImage*& img : s.img) imgDestroy(&img, mem);
  imgMemRelease(mem, wide);
  imgMemRelease(mem, blocks);
  return rc;
}
