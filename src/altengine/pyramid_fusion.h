// pyramid_fusion.h: Laplacian-pyramid fusion of two or three 8-bit planes
// by 8-bit weight planes, at 16 times the 8-bit scale.
//
// Each input and its weight enter as 16 v; the inputs are analysed into
// Laplacian pyramids with their weights' Gaussian pyramids, and the collapse
// starts from the blend of the top Gaussian levels: each level below takes
// the enlarged output level above plus each input's Laplacian level, and
// blends the inputs by that level's weights. The output is a signed 16-bit
// plane (255 comes back as about 4080).
#ifndef ALTENGINE_PYRAMID_FUSION_H_
#define ALTENGINE_PYRAMID_FUSION_H_

#include <stdint.h>

#include "altengine/pyramid.h"
#include "image/image.h"
#include "platform/corvex.h"

// Most levels a pyramid may have (sides up to 2^31 halve in 31 steps).
constexpr int32_t kAltMaxLevels = 32;

// One level blend of the road's inputs: level[i] and weight[i] per input,
// w x h samples packed.
typedef void (*AltLevelBlend)(const uint16_t* const level[], const int16_t* const weight[],
                              uint16_t* out, int32_t w, int32_t h);

// What the engine's two fusion roads differ in.
struct AltPyramidRoad {
  int32_t inputs;       // 2 or 3
  AltLevelRule levels;  // level count when the caller does not fix it
  AltResizeStep step;   // enlargement of the levels below kAltPyramidFloorSide
  AltLevelBlend blend;
};

// Three frames: inputs A, R, B (all weights 0 take R); two frames: A, B
// (all weights 0 take B).
extern const AltPyramidRoad kAltRoadTriple;
extern const AltPyramidRoad kAltRoadPair;

// One input of a fusion: a plane and its weight plane, pitches in bytes.
struct AltFusionInput {
  const uint8_t* plane;
  int32_t pitch;
  const uint8_t* weight;
  int32_t weightPitch;
};

// Fuses road.inputs inputs of w x h into out (pitch in bytes), with L levels
// (0: the road's rule; at most kAltMaxLevels). All level buffers come from
// mem as one block, freed before the return. 0; 2 for a null plane, a side
// below 1 or a bad level count; 4 when the block cannot be had. out is
// written only on success.
int32_t altPyramidFuse(CvxMemHandle mem, const AltPyramidRoad& road, const AltFusionInput in[],
                       int32_t w, int32_t h, int32_t L, int16_t* out, int32_t outPitch);

// The three-frame luma and chroma fusion: imageA gives the size and, in its
// plane 0, input A; R and B and the three weights are planes of that size.
// Levels by the three-frame rule. Results as altPyramidFuse.
int32_t altLaplacianFuse3(CvxMemHandle mem, const PlanarImage* imageA, const uint8_t* planeR,
                          int32_t pitchR, const uint8_t* planeB, int32_t pitchB,
                          const uint8_t* weightA, int32_t pitchWA, const uint8_t* weightR,
                          int32_t pitchWR, const uint8_t* weightB, int32_t pitchWB, int16_t* out,
                          int32_t outPitch);

// The two-frame fusion of plane 0 of imageA with planeB; levels 0 or below
// takes the two-frame rule, a positive count is used as given (sizes stop
// shrinking at 1 x 1). Results as altPyramidFuse.
int32_t altFusePyramid12(CvxMemHandle mem, const PlanarImage* imageA, const uint8_t* planeB,
                         int32_t pitchB, const uint8_t* weightA, int32_t pitchWA,
                         const uint8_t* weightB, int32_t pitchWB, int16_t* out, int32_t outPitch,
                         int32_t levels);

#endif  // ALTENGINE_PYRAMID_FUSION_H_
