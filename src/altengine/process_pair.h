// process_pair.h: the two-frame process of the alternative engine. The
// brighter frame R is the reference, the other frame A is aligned to it; a
// frame that cannot be registered gives the reference alone. The full-size
// warp of A, the face task and the chroma fusion run on threads of their
// own beside the driver, which builds the luma corrections of the band
// transfer itself with guided filters.
#ifndef ALTENGINE_PROCESS_PAIR_H_
#define ALTENGINE_PROCESS_PAIR_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Bytes of the fusion task's private block per work pixel.
constexpr int64_t kAltFusionBlockPerPixel = 28;
// Reference work luma above which the other frame takes the fusion.
constexpr int32_t kAltPairBrightLuma = 224;

// The reference of two frames: 1 when m0 < m1, else 0 (equal means give
// frame 0).
int32_t altPairReference(double m0, double m1);

// Fusion weights at a reference work luma v: up to 224 R 128 and A 0, from
// 225 on R 36 and A 128.
struct AltPairWeight {
  uint8_t ref;
  uint8_t dark;
};
AltPairWeight altPairWeightAt(int32_t v);

// Fusion weights and structure map: G the larger gradient of R's and A's
// luma, weights[R] and weights[A] by altPairWeightAt, G through the
// structure filter, then altBoxMean33 on weights[A] and weights[R] with G.
// 0, 4, or a filter's result.
int32_t altPairWeightsStage(CvxMemHandle mem, AltEngine* e);

// The ghost stage's levels from the reference's and the other frame's
// histograms:
// - dark: the first k in 64..191 with the smallest hr[k-1] + 2 hr[k] + hr[k+1];
// - match192 / match240: the first k from 255 down at which hA[k..255] holds
//   more than hr[192..255] (hr[240..255]); 32 (0) when none down to 32 (0).
struct AltPairThresholds {
  int32_t dark;
  int32_t match192;
  int32_t match240;
};
AltPairThresholds altPairThresholds(const uint32_t hr[256], const uint32_t ha[256]);

// The other frame's luma correction c (plane 0 of corrections[A]) and model
// bias b (coeffB) at one pixel, with x the filtered correction, a = coeffA,
// ya its work luma, toned = darkToneLut[ya] and e the edge weight (0..64):
// b = (b e + (64 - e) ((1024 c - a ya + 64) >> 7) + 32) >> 6 and
// c = clamp((x e + c (64 - e) + 32) >> 6); then above a luma of 224, with
// d = ya - toned + 128, c = clamp((d (ya - 224) + c (256 - ya) + 16) >> 5)
// and b = (((1024 d - a ya) >> 7) (ya - 224) + b (256 - ya) + 16) >> 5.
// Products in 32 bits, shifts arithmetic, b saturated to 16 bits at each
// store, c limited to 0..255.
struct AltPairDarkCorrection {
  uint8_t corr;
  int16_t bias;
};
AltPairDarkCorrection altPairDarkCorrectionAt(int32_t c, int32_t x, int32_t a, int32_t b,
                                              int32_t ya, int32_t toned, int32_t e);

// Edge weight of a smoothed half blend mask z: min(max(z - 64, 0), 64).
inline int32_t altPairEdgeWeight(int32_t z) {
  return z < 64 ? 0 : (z > 128 ? 64 : z - 64);
}

// The luma corrections of the band transfer, beside the running fusion task
// (which owns planes 1 and 2): plane 0 of corrections[A] and [R] from the Y
// plane of fused, the guided filter of R's map, the guided coefficients of
// A's into coeffA and coeffB, the edge blend, and the blend by the smoothed
// blend masks and the highlights of A (altPairDarkCorrectionAt). 0, 2 for
// planes of different pitches, 4, or a filter's result.
int32_t altPairLumaCorrections(CvxMemHandle mem, AltEngine* e);

// Starts the chroma fusion: the record, its private block of 28 x w x h bytes
// and manager, the five work images, the thread (altStages.startThread).
// 0, 4, or HDR_ERR_THREAD; what was made stays in fusionTask and
// fusionBlock for altReleaseFusionTaskPair.
int32_t altStartFusionTaskPair(CvxMemHandle mem, AltEngine* e);

// Joins the fusion task when it runs and frees its images, manager, block
// and record, clearing the three fields. Returns the task's status (0 when
// it never ran to its end or no task was made).
int32_t altReleaseFusionTaskPair(CvxMemHandle mem, AltEngine* e);

// altProcessPair (alt_engine.h) is the driver: entered with checked input
// (two NV21 frames of one even size, a cleared context), it joins every
// thread and frees every buffer on every path.

// Joins whatever task still runs (fusion, face, warp), destroys the
// tracker, then frees every per-call image and buffer; each field cleared.
void altReleasePair(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_PROCESS_PAIR_H_
