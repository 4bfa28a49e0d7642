// verify.h: the second look at a face the search has merged: a 50 x 50
// patch resampled about the face so that it is 29 patch pixels wide, its
// integrals, and the kind-A cascade of the face's view over windows of five
// sides about the patch centre. Two similar passing windows pass the face
// and give its box; a face without such a pair is removed.
#ifndef FACEDETECT_VERIFY_H_
#define FACEDETECT_VERIFY_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// Side of the verification patch, and the face width it is resampled to.
constexpr int32_t FD_PATCH = 50;
constexpr int32_t FD_PATCH_FACE = 29;

// Verifies every face of the table that is found and not yet verified:
// each is verified once, and removed (flag 0, box {0, 0, 0, 0}) when it
// fails. The current group's confirmed sequence serves as the hit list.
void fdVerifyFaces(CvxMemHandle mem, FdFaceTable* faces, FdContext* context);

// Scans the prepared patch of face `face` (centre (cx, cy) in working
// pixels, resampled at factor) with model at window sides 29, 35, 24, 41
// and 20 in the current group's rotation, and stops at the first passing
// window similar to an earlier one. 1 with the face's box in rects replaced
// by the pair's square and its half-size square cleared from the search
// mask; 0 without a pair or when a hit cannot be kept.
int32_t fdVerifyFace(CvxMemHandle mem, FdModel* model, FaceRect* rects, FdContext* context,
                     int32_t face, int32_t cx, int32_t cy, int32_t view, float factor);

// 1 when the hit pushed last onto hits is similar to an earlier one (the
// latest such), with the rounded means of the two in out (hits 2).
int32_t fdPairHit(CvxMemHandle mem, FdSeq* hits, FdContext* context, FdCandidate* out);

// Bilinear Q10 resampling of src (srcWidth x srcHeight) about (cx, cy) into
// patch at factor source pixels per patch pixel. Rows and columns whose
// samples fall outside src keep their values (the columns on the left and
// right in multiples of 4); neighbours past the last column or row are
// clamped into src.
void fdResamplePatch(uint8_t* patch, int32_t patchPitch, const uint8_t* src, int32_t srcPitch,
                     int32_t srcWidth, int32_t srcHeight, int32_t patchWidth, int32_t patchHeight,
                     float factor, int32_t cx, int32_t cy);

// Window scale 1.2^(4 - j) of scale index j, by repeated products as the
// areas are built.
double fdPatchScale(int32_t scaleIndex);

// The window corners the verification tries at scale index j of side W:
// lo <= x, y < hi in Q10 steps of *step from lo x 1024, the coordinate
// (v + 512) >> 10.
void fdVerifyGrid(int32_t scaleIndex, int32_t side, int32_t* lo, int32_t* hi, int32_t* step);

// Stores in the model the corners of the normalisation square of a window
// at this scale as element offsets into patchIntegral and integralSq; a
// scale not above 0 changes nothing.
void fdSetWindowCornersA(FdModel* model, double scale);

// Norm of the patch window at (x, y) for area index j: 2^28 / isqrt(A_j x
// squares - sum^2) from the model's corners; 0 for a flat window.
int32_t fdPatchWindowNorm(const FdModel* model, int32_t x, int32_t y, int32_t scaleIndex);

// Runs a kind-A cascade on the patch window at (x, y) of scale index j
// (corners set for that scale) in rotation 1 to 4: 1 when every stage
// passes (*score the mean of the margins >> 10), -k when stage k rejects,
// 0 for a flat window (*score 0).
int32_t fdEvalRectCascade(FdModel* model, int32_t x, int32_t y, int32_t rotation,
                          int32_t scaleIndex, int32_t* score);

// Stage sums of a kind-A stage in rotations 1 to 4 for the window whose
// top-left element of patchIntegral is `window`, at scale index j and norm.
int32_t fdStageSumA1(const FdStageA* stage, const int32_t* window, int32_t scaleIndex,
                     int32_t norm);
int32_t fdStageSumA2(const FdStageA* stage, const int32_t* window, int32_t scaleIndex,
                     int32_t norm);
int32_t fdStageSumA3(const FdStageA* stage, const int32_t* window, int32_t scaleIndex,
                     int32_t norm);
int32_t fdStageSumA4(const FdStageA* stage, const int32_t* window, int32_t scaleIndex,
                     int32_t norm);

#endif  // FACEDETECT_VERIFY_H_
