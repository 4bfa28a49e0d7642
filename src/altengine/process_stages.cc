// process_stages.cc: the default stage table of the process drivers and its
// probe calls.
#include "altengine/process_stages.h"

#include "align/tracker.h"
#include "altengine/align_frame.h"
#include "altengine/band_transfer.h"
#include "altengine/correction_maps.h"
#include "altengine/detail_pair.h"
#include "altengine/fusion_pair.h"
#include "altengine/fusion_triple.h"
#include "altengine/gamma_lut.h"
#include "altengine/ghost_stage.h"
#include "altengine/ghost_stage_pair.h"
#include "image/downscale.h"
#include "multiexposure/crop_rescale.h"

// Value initialisation leaves an entry that is not assigned here null, so a stage added to the
// table also needs its line in this function.
AltStages altRealStages() {
  AltStages s{};
  s.probe = nullptr;
  s.startThread = thrCreate;
  s.downscale = imgDownscale;
  s.trackerCreate = alnTrackerCreate;
  s.alignFrame = altAlignFrame;
  s.ghostStage = altGhostStage;
  s.matchLuts = altMatchLuts;
  s.detectGhosts = altDetectGhosts;
  s.fuseYuv = altFuseYuv;
  s.blendBands = altBlendBands;
  s.cropRescale = hdrCropRescale;
  s.ghostStagePair = altGhostStagePair;
  s.fuseLumaPair = altFuseLumaPair;
  s.detailPassPair = altDetailPassPair;
  s.faceLumaPair = altFaceLumaPair;
  s.applyBandsPair = altApplyBandsPair;
  return s;
}

// Filled by a function call at start-up, so a static initialiser in another source file could find
// the table still zero.
AltStages altStages = altRealStages();

// The table is read at each call, so a probe set between calls takes effect at once.
int32_t altStageEnter(AltEngine* e, int32_t id) {
  return altStages.probe != nullptr ? altStages.probe(e, id) : HDR_OK;
}

int32_t altRunStage(CvxMemHandle mem, AltEngine* e, int32_t id,
                    int32_t (*stage)(CvxMemHandle mem, AltEngine* e)) {
  const int32_t rc = altStageEnter(e, id);
  // The probe's non-zero result is returned unchanged, and the stage is then not called.
  return rc != HDR_OK ? rc : stage(mem, e);
}

int32_t altStageCheckTag(AltEngine* e, int32_t id) {
  const int32_t rc = altStageEnter(e, id);
  if (rc != HDR_OK) return rc;
  // The tag is read only now, after the probe, so a change the probe made is seen.
  return e->tag == ALT_ENGINE_TAG ? HDR_OK : HDR_ERR_BAD_ENGINE;
}
