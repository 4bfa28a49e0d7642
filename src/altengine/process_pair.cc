// process_pair.cc: the two-frame driver and the release of its call.
#include "altengine/process_pair.h"

#include <initializer_list>

#include "align/tracker.h"
#include "altengine/face_task_pair.h"
#include "altengine/frame_stats.h"
#include "altengine/output_write.h"
#include "altengine/process_stages.h"
#include "altengine/process_steps.h"
#include "image/alloc.h"

namespace {

// Drives one two-frame call from allocation to delivery, with its state kept in the AltEngine
// record. Both frames are reduced and measured, their means decide which is the reference, and the
// other one is aligned to it. The warp and face tasks are then started, luma is fused, chroma
// fusion runs beside the luma corrections, and after the joins the result is transferred and
// cropped. Each step runs only while the code so far is HDR_OK. Once allocation has begun,
// success, failure and the reference-only fallback each pass through altReleasePair before
// returning.
template <typename T>
int32_t makeBuffer(CvxMemHandle mem, T** out, int64_t count) {
  *out = imgMemAllocArray<T>(mem, count);
  return *out != nullptr ? HDR_OK : HDR_ERR_NOMEM;
}

// The per-call images and buffers of two frames, field by field; the pair
// masks cleared, the saturation table cleared for filling.
int32_t makePairBuffers(CvxMemHandle mem, AltEngine* e, int32_t w, int32_t h) {
  int32_t rc = HDR_OK;
  // Captures rc by reference, so after a first failure the later image() calls do nothing and the
  // sequence below needs no check after each one.
  auto image = [&](PlanarImage** img, uint32_t format) {
    if (rc == HDR_OK) rc = imgCreate(img, w, h, format, mem);
  };
  // With any other value the thumbnails and matched images are left as the engine already holds
  // them.
  if (e->ownsImages == 1) {
    for (int32_t i = 0; i < 2; ++i) image(&e->thumbnails[i], IMG_FMT_YUV444P);
    for (int32_t i = 0; i < 2; ++i) image(&e->matched[i], IMG_FMT_YUV444P);
  }
  const int64_t cells = int64_t(e->paddedCols) * e->paddedRows;
  const int64_t nodes = int64_t(e->gridCols) * e->gridRows;
  for (int32_t i = 0; i < 2 && rc == HDR_OK; ++i) rc = makeBuffer(mem, &e->histograms[i], 256);
  for (int32_t i = 0; i < 2 && rc == HDR_OK; ++i) rc = makeBuffer(mem, &e->blockMaps[i], cells);
  for (int32_t i = 0; i < 2 && rc == HDR_OK; ++i) {
    // One block serves both coordinates: x in entries 0 to 127, y in 128 to 255. pointsY points
    // into it and is no allocation of its own; gridX and gridY below share a block the same way,
    // split at nodes.
    rc = makeBuffer(mem, &e->pointsX[i], 2 * 128);
    if (rc == HDR_OK) e->pointsY[i] = e->pointsX[i] + 128;
  }
  for (int32_t i = 0; i < 2 && rc == HDR_OK; ++i) rc = makeBuffer(mem, &e->pointFlags[i], 128);
  for (int32_t i = 0; i < 2 && rc == HDR_OK; ++i) {
    rc = makeBuffer(mem, &e->gridX[i], 2 * nodes);
    if (rc == HDR_OK) e->gridY[i] = e->gridX[i] + nodes;
  }
  for (int32_t i = 0; i < 2; ++i) image(&e->weights[i], IMG_FMT_GRAY8);
  for (int32_t i = 0; i < 2; ++i) image(&e->blendMasks[i], IMG_FMT_GRAY8);
  for (int32_t i = 0; i < 2; ++i) image(&e->corrections[i], IMG_FMT_YUV444P);
  if (rc == HDR_OK) rc = makeBuffer(mem, &e->brightLuts[0], 256);
  for (PlanarImage** m :
       {&e->darkUseMask, &e->darkGhostMask, &e->darkUseSoft, &e->ghostSoft, &e->darkDiffMap}) {
    image(m, IMG_FMT_GRAY8);
  }
  image(&e->fused, IMG_FMT_YUV444P);
  image(&e->fusedLuma, IMG_FMT_GRAY16);
  if (rc == HDR_OK) rc = makeBuffer(mem, &e->coeffA, int64_t(w) * h);
  if (rc == HDR_OK) rc = makeBuffer(mem, &e->coeffB, int64_t(w) * h);
  if (rc == HDR_OK) rc = makeBuffer(mem, &e->saturationLut, kAltSaturationSize);
  if (rc == HDR_OK) CvxMemSet(e->saturationLut, 0, kAltSaturationSize);
  for (PlanarImage** m : {&e->pairMaskA, &e->pairMaskB}) {
    image(m, IMG_FMT_GRAY8);
    // The check guards the dereference, since a failed or skipped image() may leave no record.
    // Whole rows are cleared, padding up to the pitch included.
    if (rc == HDR_OK) CvxMemSet((*m)->plane[0], 0, size_t((*m)->pitch[0]) * size_t(h));
  }
  // Whatever code imgCreate gave, the caller sees HDR_ERR_NOMEM. Buffers made before the failure
  // stay in the engine for altReleasePair.
  return rc != HDR_OK ? HDR_ERR_NOMEM : HDR_OK;
}

// Reduction and statistics, roles, tracker, alignment of A.
int32_t measureAndAlign(CvxMemHandle mem, AltEngine* e) {
  for (int32_t i = 0; i < 2; ++i) {
    int32_t rc = altStageEnter(e, kAltStageDownscale);
    if (rc == HDR_OK) {
      rc = altStages.downscale(&e->frames[i], e->thumbnails[i], nullptr, e->scale, nullptr);
    }
    if (rc != HDR_OK) return rc;
    altFrameStatsPair(e->thumbnails[i], e->blockMaps[i], e->cellCols, e->cellRows,
                      e->histograms[i], &e->means[i], e->linearLut8, e->scale, e->cellSize);
  }
  e->refIndex = altPairReference(e->means[0], e->means[1]);
  // The two indices are 0 and 1, so reference 1 gives 0 for the other frame and reference 0 gives
  // 1.
  e->darkIndex = 1 - e->refIndex;
  const int32_t a = e->darkIndex;
  int32_t rc = altStageEnter(e, kAltStageTracker);
  if (rc == HDR_OK) rc = altCreateTracker(mem, e);
  if (rc == HDR_OK) rc = altStageCheckTag(e, kAltCheckAfterTracker);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageAlignDark);
  if (rc == HDR_OK) rc = altStages.alignFrame(mem, e, e->refIndex, a, e->scale);
  // The other frame's histogram and block map are measured again after alignment, and fuseLuma
  // takes its thresholds from this second histogram. No mean is requested, as the roles are
  // already settled.
  if (rc == HDR_OK) {
    altFrameStatsPair(e->thumbnails[a], e->blockMaps[a], e->cellCols, e->cellRows,
                      e->histograms[a], nullptr, e->linearLut8, e->scale, e->cellSize);
  }
  // Reached on failure as well as success. The pointer is cleared because altReleasePair passes
  // e->tracker to the same destroy call later and must not hand it a stale one.
  alnTrackerDestroy(mem, e->tracker);
  e->tracker = nullptr;
  return rc;
}

// Weights, luminance matching, ghost levels and stage, luma
// fusion with tone and detail, face luma.
int32_t fuseLuma(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altRunStage(mem, e, kAltStageStructure, altPairWeightsStage);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageLumaMatch);
  if (rc == HDR_OK) {
    rc = altMatchLuminance(mem, e->matched[e->darkIndex], e->thumbnails[e->refIndex]);
  }
  if (rc != HDR_OK) return rc;
  // Stored in the engine before the ghost stage starts, since the stages run through altRunStage
  // are given nothing but mem and the engine.
  const AltPairThresholds t =
      altPairThresholds(e->histograms[e->refIndex], e->histograms[e->darkIndex]);
  e->darkThreshold = t.dark;
  e->darkMatch192 = t.match192;
  e->darkMatch240 = t.match240;
  rc = altRunStage(mem, e, kAltStageGhost, altStages.ghostStagePair);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageFuseLuma, altStages.fuseLumaPair);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageDetail, altStages.detailPassPair);
  if (rc != HDR_OK) return rc;
  // Identity tables: entry 200 holds 200 in both, so a lookup leaves the value as it is.
  for (int32_t i = 0; i < 256; ++i) {
    e->refToneLut[i] = uint16_t(i);
    e->darkToneLut[i] = uint16_t(i);
  }
  return altRunStage(mem, e, kAltStagePairFaceLuma, altStages.faceLumaPair);
}

// The chroma fusion beside the luma corrections, then both
// joins; the fusion task's own result counts.
int32_t correctAndJoin(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altRunStage(mem, e, kAltStagePairFusionStart, altStartFusionTaskPair);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStagePairCorrections, altPairLumaCorrections);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStagePairFusionJoin);
  // A failure up to here returns with the tasks not yet joined; altReleasePair does that on the
  // caller's way out.
  if (rc != HDR_OK) return rc;
  rc = altReleaseFusionTaskPair(mem, e);
  if (rc == HDR_OK) rc = altStageEnter(e, kAltStageWarpJoin);
  if (rc == HDR_OK) altJoinWarp(mem, e);
  return rc;
}

// Common rectangle, borders, band transfer, crop and rescale.
int32_t transfer(CvxMemHandle mem, AltEngine* e) {
  const int32_t a = e->darkIndex;
  const PlanarImage* f0 = &e->frames[0];
  // altCommonRect takes lists of grids; here the list has one entry, the aligned frame's, and the
  // rectangle is measured in full-size frame coordinates.
  const int32_t* gx[1] = {e->gridX[a]};
  const int32_t* gy[1] = {e->gridY[a]};
  e->commonRect = altCommonRect(gx, gy, 1, e->gridCols, e->gridRows, f0->width, f0->height);
  int32_t rc = altPadTransferMaps(mem, e);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStageBands, altStages.applyBandsPair);
  if (rc == HDR_OK) rc = altCropToCommon(mem, e);
  return rc;
}

}  // namespace

// The tasks are released and the warp joined before the buffers go, because the threads work on
// memory the engine holds. After a successful call this repeats releases already done in
// correctAndJoin and measureAndAlign.
void altReleasePair(CvxMemHandle mem, AltEngine* e) {
  altReleaseFusionTaskPair(mem, e);
  altReleaseFaceTaskPair(mem, e);
  altJoinWarp(mem, e);
  alnTrackerDestroy(mem, e->tracker);
  e->tracker = nullptr;
  altReleaseCallBuffers(mem, e);
}

int32_t altProcessPair(CvxMemHandle mem, AltEngine* e, PlanarImage frames[], int32_t count,
                       PlanarImage* out, const AltParams* params, ProgressCallback cb, void*) {
  // The tag is tested before the engine is touched, so a rejected call has allocated nothing and
  // needs no release.
  if (e == nullptr || e->tag != ALT_ENGINE_TAG) return HDR_ERR_BAD_ENGINE;
  altBeginCall(e, frames, count, out, params, cb, kAltScaleSidePair);
  const AltGeometry g = altCallGeometry(frames[0].width, frames[0].height, kAltScaleSidePair);
  int32_t rc = makePairBuffers(mem, e, g.w, g.h);
  if (rc == HDR_OK) {
    altSaturationLut(e->saturationLut, e->params.curveStrength);
    rc = measureAndAlign(mem, e);
  }
  // The fallback reads the caller's full-size frame and not the work images, so the buffers can be
  // released first; refIndex is a plain number in the engine and is still read afterwards.
  if (rc == HDR_OK && e->regFailed[e->darkIndex] == 1) {
    // The other frame cannot be registered: the reference alone.
    altReleasePair(mem, e);
    rc = altStageEnter(e, kAltStagePairFallback);
    return rc != HDR_OK ? rc : altWriteOutputPair(mem, &frames[e->refIndex], out);
  }
  if (rc == HDR_OK) rc = altStartWarp(mem, e, 1);
  if (rc == HDR_OK) rc = altRunStage(mem, e, kAltStagePairFaceTask, altStartFaceTaskPair);
  if (rc == HDR_OK) rc = fuseLuma(mem, e);
  if (rc == HDR_OK) rc = correctAndJoin(mem, e);
  if (rc == HDR_OK) rc = transfer(mem, e);
  // Runs before rc is examined, so failed and successful calls share one release. Delivery follows
  // only on success and has to manage without the per-call buffers.
  altReleasePair(mem, e);
  if (rc != HDR_OK) return rc;
  return altDeliverOutput(mem, e, out);
}
