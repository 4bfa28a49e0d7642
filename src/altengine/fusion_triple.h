// fusion_triple.h: the three-frame fusion's weight adjustment by the ghost
// stage's soft maps, the rescale of the dark frame's chroma to the fused
// luma, and the chroma fusion that also writes the chroma planes of the
// per-frame correction maps.
#ifndef ALTENGINE_FUSION_TRIPLE_H_
#define ALTENGINE_FUSION_TRIPLE_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Per pixel with soft values a, r, b (m their largest; m = 0 changes
// nothing): the first frame holding m (dark, then reference, then bright)
// gets min(W + 2 m, 255), the other two half their own soft values. The
// size is imageR's; its plane 0 is the reference weight plane.
void altNormalizeWeights3(uint8_t* planeA, int32_t pitchA, PlanarImage* imageR, uint8_t* planeB,
                          int32_t pitchB, const uint8_t* softA, int32_t pitchSoftA,
                          const uint8_t* softR, int32_t pitchSoftR, const uint8_t* softB,
                          int32_t pitchSoftB);

// Rescales the chroma u, v (in place, 128 = grey) of a dark frame to the
// fused luma f, with a its own luma; pixels with a = 0 keep their chroma.
// The target t follows f limited to a / 4 .. 2.5 a; halfway (two frames)
// uses (a + t) >> 1 instead. Chroma scales by t / a, rounded half away from
// zero, and near-grey chroma (|u|, |v| < 8) is only partly raised.
void altRescaleChroma(const uint8_t* darkY, int32_t pitchDark, const uint8_t* fusedY,
                      int32_t pitchFused, uint8_t* u, int32_t pitchU, uint8_t* v, int32_t pitchV,
                      int32_t w, int32_t h, bool halfway);

// Fuses the chroma of the three work images into the U and V planes of
// fused: the dark frame's chroma, rescaled to the Y plane of fused, goes into
// planes 1 and 2 of matched[A]; the weights are blendMasks adjusted by the
// soft maps. Then planes 1 and 2 of corrections[X] = fused - thumbnails[X]
// + 128 for X = A, R, B. 0; 2 for a missing image or one of another size;
// 4 when an image or a pyramid cannot be had (after a failed U fusion
// nothing of fused or corrections is written, after a failed V fusion only
// the U plane of fused).
int32_t altFuseYuv(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_FUSION_TRIPLE_H_
