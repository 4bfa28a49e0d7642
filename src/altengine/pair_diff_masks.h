// pair_diff_masks.h: ghost candidates of the two-frame ghost stage. The
// reference work luma R is compared with the luminance-matched work luma C
// of the other (darker) frame and its box mean Cb; the differences are
// damped where the exposures alone explain them, the surroundings of
// tracked points that moved vertically are marked, and three thresholds
// grow into candidate components on the block grid.
//
// This is the three-frame stage's candidate search (altDiffCandidates) with
// the two-frame rules: the saturation test uses darkMatch240, the bright
// damping looks at Cb only, the strong threshold lies 6 above the level,
// and clipped highlight cells stay out of the weak growth and keep their
// highlight.
#ifndef ALTENGINE_PAIR_DIFF_MASKS_H_
#define ALTENGINE_PAIR_DIFF_MASKS_H_

#include <stdint.h>

#include "altengine/ghost_candidates.h"
#include "image/image.h"
#include "platform/corvex.h"

// Offset of the strong threshold above the ghost level.
constexpr int32_t kAltPairStrongOffset = 6;
// A tracked point moved when its vertical residual is at least this; at
// least kAltPairMovedPoints of them must have moved.
constexpr float kAltPairMovedResidual = 1.5f;
constexpr int32_t kAltPairMovedPoints = 2;

// The damping rules of the two-frame stage, in the order of altDampDiff:
// 1. R < 64 and T < 16: d = (d R) >> 6;
// 2. R > 240 and T > darkMatch240: d = 0;
// 3. R > 160 and Cb > 128: d = (352 - R) d / 192, truncated, once;
// 4. R < 32: d = 128 when T > R, else 0;
// 5. T < R < C: d = d T / R, truncated.
inline AltDiffRules altPairDiffRules(int32_t darkMatch240) {
  return AltDiffRules{darkMatch240, 0, kAltPairStrongOffset};
}

// The moved points of the two-frame stage: point k < pointCount counts when
// pointFlags[otherIndex][k] is 1 and |pointsY[otherIndex][k]| is at least
// 1.5; its window is centred on (pointsX, pointsY)[refIndex][k]; nothing is
// marked unless at least two points moved, and no window is skipped.
inline AltMovedPoints altPairMovedPoints(float* const pointsX[3], float* const pointsY[3],
                                         int32_t* const pointFlags[3], int32_t pointCount,
                                         int32_t otherIndex, int32_t refIndex) {
  return AltMovedPoints{pointsX, pointsY, pointFlags, pointCount, otherIndex, refIndex,
                        kAltPairMovedResidual, kAltPairMovedPoints, nullptr, nullptr};
}

// The candidate search of the two-frame ghost stage: altDiffCandidates with
// the rules and points above and clipBlocks. ref, other and otherMatched
// are the YUV444P work images of R, A and A's matched copy (plane 0 read);
// diffMapPlane points to plane 0 of darkDiffMap (pitch of diffPix); diffPix
// is darkDiffPix; rect the other frame's valid rectangle (null: the whole
// image); the point arrays are indexed by frame number; hiBlocks is read
// and narrowed, clipBlocks read, ghostBlocks written (bw x bh cells); level
// the ghost level.
// Writes darkDiffMap = d1 (0 outside rect), darkDiffPix = the opened strong
// threshold, ghostBlocks = the candidate cells. 0; HDR_ERR_NOMEM when an
// image, the block plane buffer, a labeller or memory of the box filter or
// a labelling cannot be had; 2 for missing or mismatched images; the code
// of a failing hole filling.
int32_t altPairDiffMasks(CvxMemHandle mem, const PlanarImage* ref, const PlanarImage* other,
                         const PlanarImage* otherMatched, uint8_t* const* diffMapPlane,
                         PlanarImage* diffPix, const ImgRect* rect, float* const pointsX[3],
                         float* const pointsY[3], int32_t* const pointFlags[3],
                         int32_t pointCount, int32_t otherIndex, int32_t refIndex,
                         uint8_t* hiBlocks, const uint8_t* clipBlocks, uint8_t* ghostBlocks,
                         int32_t bw, int32_t bh, int32_t level, int32_t darkMatch240);

#endif  // ALTENGINE_PAIR_DIFF_MASKS_H_
