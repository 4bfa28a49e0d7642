// process_triple.cc: the three-frame process driver. Every decision is taken
// at the work scale while the full-size warp of the dark and bright frames
// runs on a thread of its own; the band transfer then brings the work-scale
// result to full size and the crop removes the strips the warp left empty.
#include <initializer_list>

#include "align/tracker.h"
#include "altengine/align_frame.h"
#include "altengine/alt_engine.h"
#include "altengine/box_mean33.h"
#include "altengine/frame_stats.h"
#include "altengine/fusion_triple.h"
#include "altengine/process_stages.h"
#include "altengine/process_steps.h"
#include "altengine/pyramid_fusion.h"
#include "image/alloc.h"

namespace {

// The call's images and buffers at the work size, in the order of use.
int32_t createCallBuffers(CvxMemHandle mem, AltEngine* e, int32_t w, int32_t h) {
  const int64_t mapCells = int64_t(e->paddedCols) * e->paddedRows;
  const int64_t gridNodes = int64_t(e->gridCols) * e->gridRows;
  for (int32_t i = 0; i < 3; ++i) {
    int32_t rc = imgCreate(&e->thumbnails[i], w, h, IMG_FMT_YUV444P, mem);
    if (rc == HDR_OK) rc = imgCreate(&e->matched[i], w, h, IMG_FMT_YUV444P, mem);
    if (rc != HDR_OK) return rc;
    e->histograms[i] = imgMemAllocZeroed<uint32_t>(mem, 256);
    e->blockMaps[i] = imgMemAllocZeroed<uint16_t>(mem, mapCells);
    e->pointsX[i] = imgMemAllocZeroed<float>(mem, 2 * kAltPointCapacity);
    e->pointFlags[i] = imgMemAllocZeroed<int32_t>(mem, kAltPointCapacity);
    e->gridX[i] = imgMemAllocZeroed<int32_t>(mem, 2 * gridNodes);
    if (e->histograms[i] == nullptr || e->blockMaps[i] == nullptr || e->pointsX[i] == nullptr ||
        e->pointFlags[i] == nullptr || e->gridX[i] == nullptr) {
      return HDR_ERR_NOMEM;
    }
    e->pointsY[i] = e->pointsX[i] + kAltPointCapacity;
    e->gridY[i] = e->gridX[i] + gridNodes;
    rc = imgCreate(&e->weights[i], w, h, IMG_FMT_GRAY8, mem);
    if (rc == HDR_OK) rc = imgCreate(&e->blendMasks[i], w, h, IMG_FMT_GRAY8, mem);
    if (rc == HDR_OK) rc = imgCreate(&e->corrections[i], w, h, IMG_FMT_YUV444P, mem);
    if (rc != HDR_OK) return rc;
  }
  e->brightLuts[0] = imgMemAllocZeroed<uint8_t>(mem, 256);
  e->brightLuts[1] = imgMemAllocZeroed<uint8_t>(mem, 256);
  if (e->brightLuts[0] == nullptr || e->brightLuts[1] == nullptr) return HDR_ERR_NOMEM;
  for (PlanarImage** img :
       {&e->highlightMask, &e->darkUseMask, &e->darkGhostMask, &e->brightUseMask,
        &e->brightGhostMask, &e->ghostMask, &e->darkUseSoft, &e->ghostSoft, &e->brightUseSoft,
        &e->darkDiffMap, &e->brightDiffMap}) {
    const int32_t rc = imgCreate(img, w, h, IMG_FMT_GRAY8, mem);
    if (rc != HDR_OK) return rc;
  }
  int32_t rc = imgCreate(&e->fused, w, h, IMG_FMT_YUV444P, mem);
  if (rc == HDR_OK) rc = imgCreate(&e->fusedLuma, w, h, IMG_FMT_GRAY16, mem);
  if (rc != HDR_OK) return rc;
  e->coeffA = imgMemAllocZeroed<int16_t>(mem, int64_t(w) * h);
  e->coeffB = imgMemAllocZeroed<int16_t>(mem, int64_t(w) * h);
  e->saturationLut = imgMemAllocZeroed<uint8_t>(mem, kAltSaturationSize);
  if (e->coeffA == nullptr || e->coeffB == nullptr || e->saturationLut == nullptr) {
    return HDR_ERR_NOMEM;
  }
  return HDR_OK;
}

// Reduction and statistics of the three frames, then the roles.
int32_t reduceFrames(AltEngine* e) {
  for (int32_t i = 0; i < 3; ++i) {
    int32_t rc = altStageEnter(e, kAltStageDownscale);
    if (rc == HDR_OK) rc = altStages.downscale(&e->frames[i], e->thumbnails[i], nullptr, e->scale,
                                               nullptr);
    if (rc != HDR_OK) return rc;
    altBlockStats(e->thumbnails[i], e->blockMaps[i], e->cellCols, e->cellRows, e->histograms[i],
                  &e->means[i], &e->ratios[i], e->linearLut8, e->scale, e->cellSize);
  }
  const AltRoles roles = altRolesTriple(e->means[0], e->means[1], e->means[2]);
  e->refIndex = roles.ref;
  e->darkIndex = roles.dark;
  e->brightIndex = roles.bright;
  return HDR_OK;
}

// One alignment and the block statistics of the aligned work image.
int32_t alignOne(CvxMemHandle mem, AltEngine* e, int32_t frame, int32_t id) {
  int32_t rc = altStageEnter(e, id);
  if (rc == HDR_OK) rc = altStages.alignFrame(mem, e, e->refIndex, frame, e->scale);
  if (rc != HDR_OK) return rc;
  altBlockStats(e->thumbnails[frame], e->blockMaps[frame], e->cellCols, e->cellRows,
                e->histograms[frame], nullptr, nullptr, e->linearLut8, e->scale, e->cellSize);
  return HDR_OK;
}

int32_t alignFrames(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altStageEnter(e, kAltStageTracker);
  if (rc == HDR_OK) rc = altCreateTracker(mem, e);
  if (rc == HDR_OK) rc = altStageCheckTag(e, kAltCheckAfterTracker);
  if (rc == HDR_OK) rc = alignOne(mem, e, e->darkIndex, kAltStageAlignDark);
  if (rc == HDR_OK) rc = altStageCheckTag(e, kAltCheckBetweenAlign);
  if (rc == HDR_OK) rc = alignOne(mem, e, e->brightIndex, kAltStageAlignBright);
  alnTrackerDestroy(mem, e->tracker);
  return rc;
}

// Fusion weights by the reference's luma, softened where the structure map
// says the scene is flat.
int32_t buildWeights(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altStageEnter(e, kAltStageStructure);
  if (rc != HDR_OK) return rc;
  const int32_t ia = e->darkIndex, ir = e->refIndex, ib = e->brightIndex;
  const PlanarImage* ref = e->thumbnails[ir];
  const int32_t w = ref->width, h = ref->height;
  PlanarImage* g = nullptr;
  rc = imgCreate(&g, w, h, IMG_FMT_GRAY8, mem);
  if (rc != HDR_OK) return rc;
  const PlanarImage* const images[3] = {e->thumbnails[ia], ref, e->thumbnails[ib]};
  altGradientMax(images, 3, g);
  PlanarImage* wa = e->weights[ia];
  PlanarImage* wr = e->weights[ir];
  PlanarImage* wb = e->weights[ib];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* v = ref->plane[0] + int64_t(y) * ref->pitch[0];
    uint8_t* pa = wa->plane[0] + int64_t(y) * wa->pitch[0];
    uint8_t* pr = wr->plane[0] + int64_t(y) * wr->pitch[0];
    uint8_t* pb = wb->plane[0] + int64_t(y) * wb->pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      const AltWeights3 k = altWeightAt(v[x]);
      pa[x] = k.dark;
      pr[x] = k.ref;
      pb[x] = k.bright;
    }
  }
  rc = altStructureFilter(mem, g, ref);
  for (PlanarImage* wx : {wa, wr, wb}) {
    if (rc == HDR_OK) rc = altBoxMean33(mem, wx->plane[0], w, h, wx->pitch[0], g->plane[0],
                                        g->pitch[0]);
  }
  imgDestroy(&g, mem);
  return rc;
}

// Luma fusion of the three work images by the ghost-adjusted weights.
int32_t fuseLuma(CvxMemHandle mem, AltEngine* e) {
  const int32_t rc = altStageEnter(e, kAltStageFuseLuma);
  if (rc != HDR_OK) return rc;
  const int32_t ia = e->darkIndex, ir = e->refIndex, ib = e->brightIndex;
  PlanarImage* wa = e->weights[ia];
  PlanarImage* wr = e->weights[ir];
  PlanarImage* wb = e->weights[ib];
  altNormalizeWeights3(wa->plane[0], wa->pitch[0], wr, wb->plane[0], wb->pitch[0],
                       e->darkUseSoft->plane[0], e->darkUseSoft->pitch[0],
                       e->ghostSoft->plane[0], e->ghostSoft->pitch[0],
                       e->brightUseSoft->plane[0], e->brightUseSoft->pitch[0]);
  const PlanarImage* r = e->thumbnails[ir];
  const PlanarImage* b = e->thumbnails[ib];
  return altLaplacianFuse3(mem, e->thumbnails[ia], r->plane[0], r->pitch[0], b->plane[0],
                           b->pitch[0], wa->plane[0], wa->pitch[0], wr->plane[0], wr->pitch[0],
                           wb->plane[0], wb->pitch[0],
                           reinterpret_cast<int16_t*>(e->fusedLuma->plane[0]),
                           e->fusedLuma->pitch[0]);
}

// A stage of the form stage(e) behind its probe.
int32_t runWithoutMem(AltEngine* e, int32_t id, int32_t (*stage)(AltEngine*)) {
  const int32_t rc = altStageEnter(e, id);
  return rc != HDR_OK ? rc : stage(e);
}

// Steps from the call's buffers to the full-size result in target.
int32_t runTriple(CvxMemHandle mem, AltEngine* e) {
  const PlanarImage* f0 = &e->frames[0];
  const AltGeometry g = altCallGeometry(f0->width, f0->height, kAltScaleSideTriple);
  int32_t rc = createCallBuffers(mem, e, g.w, g.h);
  if (rc != HDR_OK) return rc;
  altSaturationLut(e->saturationLut, e->params.curveStrength);
  rc = reduceFrames(e);
  if (rc == HDR_OK) rc = alignFrames(mem, e);
  if (rc == HDR_OK) rc = altStartWarp(mem, e, 2);
  if (rc == HDR_OK) rc = buildWeights(mem, e);
  if (rc == HDR_OK) rc = altStageCheckTag(e, kAltCheckAfterWeights);
  if (rc == HDR_OK) rc = altDetectFacesTriple(mem, e);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageLumaMatch);
  if (rc == HDR_OK) rc = altMatchLuminance(mem, e->matched[e->darkIndex],
                                           e->thumbnails[e->refIndex]);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageBrightChroma);
  if (rc == HDR_OK) {
    rc = altScaleBrightChroma(mem, e->matched[e->brightIndex], e->thumbnails[e->brightIndex],
                              e->thumbnails[e->refIndex]);
  }
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageHighlight);
  if (rc == HDR_OK) rc = altHighlightMask(mem, e->thumbnails[e->darkIndex], e->highlightMask);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageGhost, altStages.ghostStage);
  if (rc == HDR_OK) rc = fuseLuma(mem, e);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageTone, altToneStage3);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageStretch, altStretchStage3);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageDetail, altDetailStage3);
  if (rc == HDR_OK) rc = runWithoutMem(e, kAltStageMatchLuts, altStages.matchLuts);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageCorrections, altStages.detectGhosts);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageBlendMaps);
  if (rc == HDR_OK) altBlendMapsLuma3(e);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageFuseYuv, altStages.fuseYuv);
  if (rc == HDR_OK) rc = altPadTransferMaps(mem, e);
  if (rc != HDR_OK) return rc;
  rc = altStageEnter(e, kAltStageWarpJoin);
  altJoinWarp(mem, e);
  if (rc != HDR_OK) return rc;
  const int32_t a = e->darkIndex, b = e->brightIndex;
  const int32_t* const gx[2] = {e->gridX[a], e->gridX[b]};
  const int32_t* const gy[2] = {e->gridY[a], e->gridY[b]};
  e->commonRect = altCommonRect(gx, gy, 2, e->gridCols, e->gridRows, f0->width, f0->height);
  rc = altRunStage(mem, e, kAltStageBands, altStages.blendBands);
  if (rc == HDR_OK) rc = altCropToCommon(mem, e);
  return rc;
}

}  // namespace

int32_t altProcessTriple(CvxMemHandle mem, AltEngine* e, PlanarImage frames[], PlanarImage* out,
                         const AltParams* params, ProgressCallback cb, void*) {
  altBeginCall(e, frames, 3, out, params, cb, kAltScaleSideTriple);
  int32_t rc = runTriple(mem, e);
  // The warp thread reads the frames and writes warped: joined before
  // anything is freed.
  altJoinWarp(mem, e);
  alnTrackerDestroy(mem, e->tracker);
  altReleaseCallBuffers(mem, e);
  if (rc == HDR_OK) rc = altDeliverOutput(mem, e, out);
  return rc;
}
