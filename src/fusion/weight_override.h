// weight_override.h: the two per-pixel rewrites of the 8-bit weight maps of
// the darkest, brightest and reference frame made by the tone-curve stage:
// ghost densities take over the weights where they are set, and the weights
// become 0 or 255 from the ghost weights in the darkest and brightest luma.
#ifndef FUSION_WEIGHT_OVERRIDE_H_
#define FUSION_WEIGHT_OVERRIDE_H_

#include <stdint.h>

#include "platform/corvex.h"

// Per pixel, with the weights wk and their masks mk (k = 0, 1, 2): nothing
// when m0 + m1 + m2 is 0; otherwise the frame with the largest mask (ties to
// frame 0, then frame 1) gets min(w + 2 m, 255) and each other weight
// becomes its own mask >> 1. Weights have pitch bytes a row, masks
// maskPitch; mem is not used. 0.
int32_t fusGhostWeightOverride(CvxMemHandle mem, uint8_t* w0, uint8_t* w1, uint8_t* w2,
                               int32_t width, int32_t height, int32_t pitch, const uint8_t* m0,
                               const uint8_t* m1, const uint8_t* m2, int32_t maskPitch);

// Where the guide value g is below 25 or above 170, each weight becomes 255
// when its signed 16-bit map value exceeds 128, else 0; other pixels keep
// their weights. The maps have pitch elements a row, weights and guide
// pitch bytes.
void fusBinarizeWeights(uint8_t* wDark, uint8_t* wBright, uint8_t* wRef, int32_t width,
                        int32_t height, int32_t pitch, const int16_t* mDark, const int16_t* mBright,
                        const int16_t* mRef, const uint8_t* guide);

#endif  // FUSION_WEIGHT_OVERRIDE_H_
