// ghost_stage_pair.h: the two-frame ghost stage. It decides for every work
// pixel whether the fusion takes the reference R (the brighter frame) or the
// other frame A, and keeps moving objects out of the result: block classes
// from the two block maps, ghost candidates from R against A's matched copy,
// a decision per candidate component in which face cells protect it, then
// pixel masks, a graph cut along the highlight border and the blend masks.
// In the middle it joins and releases the face task, whose masks it reads.
#ifndef ALTENGINE_GHOST_STAGE_PAIR_H_
#define ALTENGINE_GHOST_STAGE_PAIR_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Block classes over the inner cells of two widened block maps (bw x bh,
// read as signed 16-bit) into zeroed planes: where r >= 225 the cell is a
// highlight, and clipped when o < 225; elsewhere a highlight when
// gO > (3 gR) >> 1, with gR = |r(x + 1, y) - r(x - 1, y)| + |r(x, y + 1) -
// r(x, y - 1)| on R's map and gO the same on A's.
void altPairBlockClasses(const uint16_t* refMap, const uint16_t* otherMap, int32_t bw, int32_t bh,
                         uint8_t* hiBlocks, uint8_t* clipBlocks);

// A's dark cells: over all bw x bh cells of A's widened block map, 255
// where the value is below 32, else 0; then the components (8-connected)
// below n / 300 cells, n = bw x bh, are cleared cell by cell. 0, or 4 when
// the labelling runs out of memory.
int32_t altPairDarkCells(CvxMemHandle mem, const uint16_t* otherMap, int32_t bw, int32_t bh,
                         uint8_t* dark);

// The rule (1 to 8) that decides a candidate component of a cells: cH of
// them highlight cells, cD dark cells of A, cS reference cells above 252,
// cF face cells; sat reference cells above 250 in the whole plane of
// n = bw x bh cells. Rules 3 and 8 keep it as a moving object, the others
// take it as an exposure difference:
// 1. a = cH; 2. a < n / 300, cH > 0, cD = 0; 3. cS <= 2; 4. cH > 0,
// cD <= 4, cF = 0; 5. cH > 0, sat > n / 8, cF = 0, cD < a / 8; 6. cH > 32,
// cF = 0, cD < a / 16; 7. 128 a < n, cF < 2, cD <= a / 64; 8. otherwise.
int32_t altPairGhostRule(int32_t a, int32_t cH, int32_t cD, int32_t cS, int32_t cF, int32_t sat,
                         int64_t n);
inline bool altPairRuleKeeps(int32_t rule) { return rule == 3 || rule == 8; }

// The stage on the context of a two-frame call (roles, work images, block
// maps, validRects[A], points, level, darkMatch240, pairMaskA and
// pairMaskB, the face task). Writes darkDiffMap, darkUseMask,
// darkGhostMask, darkUseSoft, ghostSoft, blendMasks[A] and [R],
// ghostOverSaturation and ghostOverHighlight; widens blockMaps[A] and [R]
// to bw x bh in place. 0; 2 for missing or mismatched inputs; 4 when memory
// runs out (labellers included); the code of a failing hole filling, guided
// filter or thread start. A failure before the face task is joined leaves
// it running for the caller's altReleaseFaceTaskPair; from the join on the
// four task fields are null.
int32_t altGhostStagePair(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_GHOST_STAGE_PAIR_H_
