// process_stages.h: the table of stages the alternative engine's process
// drivers call. The real stages are installed by default; a test swaps
// entries to fail a stage, or sets the probe to see the order of the stages,
// to fail one by its id or to corrupt the tag at a check point.
#ifndef ALTENGINE_PROCESS_STAGES_H_
#define ALTENGINE_PROCESS_STAGES_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "image/thread.h"
#include "platform/corvex.h"

struct FeatureTracker;

// Ids handed to the probe, one per stage call and per tag check point, in
// the order the drivers reach them. The two-frame driver's ids follow the
// three-frame ones.
enum AltStageId : int32_t {
  // Three-frame driver.
  kAltStageDownscale = 0,   // per frame
  kAltStageTracker,         // tracker creation (both drivers)
  kAltCheckAfterTracker,    // tag check after the tracker (both drivers)
  kAltStageAlignDark,
  kAltCheckBetweenAlign,    // tag check between the two alignments
  kAltStageAlignBright,
  kAltStageWarpStart,       // start of the mesh-warp thread (both drivers)
  kAltStageStructure,       // weights, structure map and its smoothing
  kAltCheckAfterWeights,    // tag check after the weights
  kAltStageFaces,           // face detection on the reference
  kAltStageLumaMatch,       // luminance matching of the dark frame (both)
  kAltStageBrightChroma,
  kAltStageHighlight,
  kAltStageGhost,
  kAltStageFuseLuma,
  kAltStageTone,
  kAltStageStretch,
  kAltStageDetail,
  kAltStageMatchLuts,
  kAltStageCorrections,
  kAltStageBlendMaps,
  kAltStageFuseYuv,
  kAltStageBorders,         // (both drivers)
  kAltStageWarpJoin,        // (both drivers)
  kAltStageBands,
  kAltStageCropRescale,     // (both drivers)
  kAltStageOutput,          // output writing for an output of another size (both)
  // Two-frame driver: ids added below this line. It also reaches the ids
  // above marked (both), and kAltStageDownscale, kAltStageAlignDark,
  // kAltStageStructure, kAltStageGhost, kAltStageFuseLuma, kAltStageDetail
  // and kAltStageBands for its own stages of those names.
  kAltStagePairFirst,
  kAltStagePairFallback = kAltStagePairFirst,  // the reference alone (registration failed)
  kAltStagePairFaceTask,     // start of the face task
  kAltStagePairFaceLuma,     // face luma of the fused image
  kAltStagePairFusionStart,  // start of the chroma fusion task
  kAltStagePairCorrections,  // luma corrections beside the fusion task
  kAltStagePairFusionJoin,   // join of the fusion task

  kAltStageIdCount
};

// A probe sees each id before its stage runs; a non-zero result ends the call
// with that result instead of running the stage. At a check point the tag is
// checked after the probe returned 0, so a probe that overwrites it there gets
// HDR_ERR_BAD_ENGINE.
using AltStageProbe = int32_t (*)(AltEngine* e, int32_t id);

struct AltStages {
  AltStageProbe probe;  // null: every stage runs
  // Starts the warp thread (and the two-frame driver's fusion thread).
  ThreadHandle (*startThread)(ThreadFn start, void* arg);
  int32_t (*downscale)(const PlanarImage* src, PlanarImage* dst, const ImgRect* rect,
                       int32_t factor, int32_t* rawStats);
  FeatureTracker* (*trackerCreate)(CvxMemHandle mem, const PlanarImage* ref, int32_t gridA,
                                   int32_t gridB, int32_t perCell, int32_t maxPoints,
                                   float* outX, float* outY);
  int32_t (*alignFrame)(CvxMemHandle mem, AltEngine* e, int32_t ref, int32_t frame,
                        int32_t scale);
  int32_t (*ghostStage)(CvxMemHandle mem, AltEngine* e);
  int32_t (*matchLuts)(AltEngine* e);
  int32_t (*detectGhosts)(CvxMemHandle mem, AltEngine* e);
  int32_t (*fuseYuv)(CvxMemHandle mem, AltEngine* e);
  int32_t (*blendBands)(CvxMemHandle mem, AltEngine* e);
  int32_t (*cropRescale)(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst,
                         ImgRect* rect);
  // Two-frame driver: entries added below this line.
  int32_t (*ghostStagePair)(CvxMemHandle mem, AltEngine* e);
  int32_t (*fuseLumaPair)(CvxMemHandle mem, AltEngine* e);
  int32_t (*detailPassPair)(CvxMemHandle mem, AltEngine* e);
  int32_t (*faceLumaPair)(CvxMemHandle mem, AltEngine* e);
  int32_t (*applyBandsPair)(CvxMemHandle mem, AltEngine* e);
};

// The real stages, no probe.
AltStages altRealStages();

// The table the drivers call; altRealStages() at start-up.
extern AltStages altStages;

// Runs the probe for id: 0 when there is none or it lets the stage run.
int32_t altStageEnter(AltEngine* e, int32_t id);

// A stage of the form stage(mem, e) behind the probe for id.
int32_t altRunStage(CvxMemHandle mem, AltEngine* e, int32_t id,
                    int32_t (*stage)(CvxMemHandle mem, AltEngine* e));

// Check point: the probe for id, then the tag (HDR_ERR_BAD_ENGINE when it
// changed).
int32_t altStageCheckTag(AltEngine* e, int32_t id);

#endif  // ALTENGINE_PROCESS_STAGES_H_
