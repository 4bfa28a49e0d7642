// fusion_pair.h: the two-frame road's pyramid stages: the luma fusion, the
// face-protected blend of a lifted reference luma, and the chroma fusion
// that runs on a thread of its own in a private memory manager.
//
// Roles: R = refIndex (the brighter frame), A = darkIndex (the other one).
#ifndef ALTENGINE_FUSION_PAIR_H_
#define ALTENGINE_FUSION_PAIR_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// The chroma-fusion thread's argument record, filled by the two-frame
// process. The work images come from the engine's memory handle; the task
// allocates only from `memory`.
struct FusionTaskPair {
  CvxMemHandle memory;      // private manager over 28 x w x h bytes
  PlanarImage* weightDark;  // weights[A]
  PlanarImage* weightRef;   // weights[R]
  PlanarImage* blendRef;    // blendMasks[R]
  PlanarImage* workDark;    // GRAY8 work images of w x h
  PlanarImage* workRef;
  PlanarImage* useSoft;    // darkUseSoft
  PlanarImage* ghostSoft;  // ghostSoft
  PlanarImage darkU;       // GRAY8 views of planes 1 and 2 of thumbnails[A] and [R]
  PlanarImage darkV;
  PlanarImage refU;
  PlanarImage refV;
  PlanarImage* thumbDark;  // thumbnails[A]
  PlanarImage* chromaU;    // GRAY8 work images of w x h
  PlanarImage* chromaV;
  PlanarImage* fused;     // the engine's fused: Y read, U and V written
  PlanarImage* result;    // GRAY16 work image of w x h
  PlanarImage* corrDark;  // corrections[A], planes 1 and 2 written
  PlanarImage* corrRef;   // corrections[R], planes 1 and 2 written
  int32_t status;         // written before the body returns: 0 or the first failure
};

// Lifting table of the face stage: the reference luma brightened by a
// mirrored power curve of exponent 1.14 (L[0] = 1, L[128] = 140, L[255] = 255).
void altFaceLiftTable(uint8_t lut[256]);

// Fusion weights of the two frames from the soft maps x = darkUseSoft and
// y = ghostSoft, in place: x >= y > 0 gives WA = min(2x, 255), WR = y >> 1;
// x < y gives WA = x >> 1, WR = min(2y, 255). Where x = y = 0 and a face mask
// z is given: z > 32 gives WA = 0, WR = 128; 0 < z <= 32 gives WR =
// max(4z, WR), WA = max(128 - WR, 0). Other pixels keep their weights.
void altPairWeights(uint8_t* wa, int32_t pitchA, uint8_t* wr, int32_t pitchR, const uint8_t* x,
                    int32_t pitchX, const uint8_t* y, int32_t pitchY, const uint8_t* z,
                    int32_t pitchZ, int32_t w, int32_t h);

// Fuses the luma of A and R (weights[A], weights[R] adjusted by the soft
// maps and pairMaskA) into fusedLuma (16 x the 8-bit scale), levels by the
// two-frame rule. 0; 2 for a missing image or one of another size; 4 when a
// work image or the pyramid cannot be had (fusedLuma then unchanged).
int32_t altFuseLumaUntonedPair(CvxMemHandle mem, AltEngine* e);

// The luma fusion, then the tone stage (tone_pair.h) on fusedLuma, which
// leaves the 10-bit tone-mapped luma there. The codes of the two; when the
// tone stage fails, fusedLuma holds the fused luma before tone mapping.
int32_t altFuseLumaPair(CvxMemHandle mem, AltEngine* e);

// With faces: a lifted copy of R's luma, kept as R's own luma inside the
// eroded face mask pairMaskB, is blended into the Y plane of fused by a mask
// from pairMaskA (cleared on pairMaskB's 16-pixel rim and on darkUseMask,
// set on darkGhostMask when a ghost flag is 1), by 6-level pyramids. Nothing
// and 0 when faceCount is 0. Otherwise 0, 2 or 4 as altFuseLumaPair (fused
// unchanged on failure).
int32_t altFaceLumaPair(CvxMemHandle mem, AltEngine* e);

// Thread body for thrCreate (arg: the FusionTaskPair; result null): fuses
// the chroma of A (rescaled halfway to the Y plane of fused) and R into the U
// and V planes of fused, pulls them toward R under the smoothed blend mask
// of R with a dead zone of small differences, and writes planes 1 and 2 of
// corrDark and corrRef. Sets status: 0; 2 for a missing image or one of
// another size; 4 when its private manager runs out. The Y plane of fused
// must not change while it runs.
void* altFusionTaskPair(void* arg);

#endif  // ALTENGINE_FUSION_PAIR_H_
