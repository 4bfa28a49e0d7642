// pair_diff_masks.h: ghost candidates of the two-frame ghost stage. The
// reference work luma R is compared with the luminance-matched work luma C
// of the other (darker) frame and its box mean Cb; the differences are
// damped where the exposures alone explain them, the surroundings of
// tracked points that moved vertically are marked, and three thresholds
// grow into candidate components on the block grid.
//
// The parts are the three-frame stage's darkest-frame candidates with other
// rules: the saturation test uses darkMatch240, the bright damping looks at
// Cb only, the strong threshold lies 6 above the level, and clipped
// highlight cells stay out of the weak growth and keep their highlight.
#ifndef ALTENGINE_PAIR_DIFF_MASKS_H_
#define ALTENGINE_PAIR_DIFF_MASKS_H_

#include <stdint.h>

#include "image/components.h"
#include "image/image.h"
#include "platform/corvex.h"

// Offset of the strong threshold above the ghost level.
constexpr int32_t kAltPairStrongOffset = 6;
// A tracked point moved when its vertical residual is at least this; at
// least kAltPairMovedPoints of them must have moved.
constexpr float kAltPairMovedResidual = 1.5f;
constexpr int32_t kAltPairMovedPoints = 2;

// One difference d after the damping rules, in this order, with R the
// reference luma, T the other frame's own luma, C its matched luma and Cb
// the box mean of C at the pixel:
// 1. R < 64 and T < 16: d = (d R) >> 6;
// 2. R > 240 and T > darkMatch240: d = 0;
// 3. R > 160 and Cb > 128: d = (352 - R) d / 192, truncated, once;
// 4. R < 32: d = 128 when T > R, else 0;
// 5. T < R < C: d = d T / R, truncated.
int32_t altPairDampDiff(int32_t d, int32_t R, int32_t T, int32_t C, int32_t Cb,
                        int32_t darkMatch240);

// The two difference images inside rect (clamped to the image; right and
// bottom exclusive), with neighbours held to rect: d1 = min(|R - C|,
// |R - Cb|); d2 = the smallest |R - C(n)| and |R - Cb(n)| over the pixel and
// its four neighbours n; both damped. Pixels outside rect are not written.
// Every image has R's size and its own pitch.
void altPairDiffImages(const PlanarImage* ref, const PlanarImage* other, const PlanarImage* matched,
                       const PlanarImage* cb, const ImgRect& rect, int32_t darkMatch240,
                       PlanarImage* d1, PlanarImage* d2);

// Marks 255 in d1 and d2 (w x h) over the 8 x 8 windows, columns
// max(x - 4, 0) .. min(x + 4, w) - 1 and rows likewise, around every point
// k < pointCount with pointFlags[otherIndex][k] 1 and |pointsY[otherIndex][k]|
// at least 1.5, centred on (pointsX, pointsY)[refIndex][k] rounded half away
// from zero; nothing unless at least two points moved.
void altPairMarkMovedPoints(float* const pointsX[3], float* const pointsY[3],
                            int32_t* const pointFlags[3], int32_t pointCount, int32_t otherIndex,
                            int32_t refIndex, PlanarImage* d1, PlanarImage* d2);

// Block growth of the candidates, bw x bh cells each: a and b are block
// labellers; P1 loses the cells of clipBlocks, P0 grows by the components of
// P1 that overlap its components of 64 cells or more (outside clipBlocks),
// then by those of P2 that overlap any (overlaps judged on P0 as labelled
// before it grows); hiBlocks loses the cells of P0 outside clipBlocks; P0 is
// labelled, its holes of at most 128 cells filled, opened by 1 and copied
// into ghostBlocks. P3 is scratch. 0, 4 when a labelling runs out of
// memory, or the hole filling's code.
int32_t altPairGrowCandidates(CvxMemHandle mem, Labeler* a, Labeler* b, uint8_t* p0, uint8_t* p1,
                              const uint8_t* p2, uint8_t* p3, uint8_t* hiBlocks,
                              const uint8_t* clipBlocks, uint8_t* ghostBlocks, int32_t bw,
                              int32_t bh);

// The candidate search of the two-frame ghost stage. ref, other and
// otherMatched are the YUV444P work images of R, A and A's matched copy
// (plane 0 read); diffMapPlane points to plane 0 of darkDiffMap (pitch of
// diffPix); diffPix is darkDiffPix; rect the other frame's valid rectangle
// (null: the whole image); the point arrays are indexed by frame number;
// hiBlocks is read and narrowed, clipBlocks read, ghostBlocks written (bw x
// bh cells); level the ghost level.
// Writes darkDiffMap = d1 (0 outside rect), darkDiffPix = the opened strong
// threshold, ghostBlocks = the candidate cells. 0; HDR_ERR_NOMEM when an
// image, the block plane buffer or memory of the box filter or a labelling
// cannot be had; the code of a failing labeller creation or hole filling.
int32_t altPairDiffMasks(CvxMemHandle mem, const PlanarImage* ref, const PlanarImage* other,
                         const PlanarImage* otherMatched, uint8_t* const* diffMapPlane,
                         PlanarImage* diffPix, const ImgRect* rect, float* const pointsX[3],
                         float* const pointsY[3], int32_t* const pointFlags[3],
                         int32_t pointCount, int32_t otherIndex, int32_t refIndex,
                         uint8_t* hiBlocks, const uint8_t* clipBlocks, uint8_t* ghostBlocks,
                         int32_t bw, int32_t bh, int32_t level, int32_t darkMatch240);

#endif  // ALTENGINE_PAIR_DIFF_MASKS_H_
