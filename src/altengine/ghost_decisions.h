// ghost_decisions.h: the three-frame ghost stage's decision per candidate
// component: a moving object, or only the difference the exposures cause
// (clipped highlights, crushed shadows). Rejected darkest-frame candidates
// join the highlight cells, rejected brightest-frame candidates the shadow
// cells.
#ifndef ALTENGINE_GHOST_DECISIONS_H_
#define ALTENGINE_GHOST_DECISIONS_H_

#include <stdint.h>

#include "platform/corvex.h"

// Cell counts of one darkest-frame candidate component.
struct AltDarkBlobCounts {
  int32_t area;         // a: cells of the component
  int32_t boxWidth;     // bw' = maxX - minX
  int32_t boxHeight;    // bh' = maxY - minY
  int32_t hiCells;      // c0: cells set in hiBlocks
  int32_t brightCells;  // c5: cells set in brightGhostBlocks
  int32_t satCells;     // cs: cells whose reference block value exceeds 252
};

// True when the darkest-frame candidate is an exposure difference on a
// bw x bh plane of N cells: the first of the eight rules that holds rejects
// it (wholly in highlights; small and touching highlights; several
// saturated cells in a small box, three tiers; with faces, many saturated
// cells, or fewer in a component below a tenth of the plane).
bool altDarkBlobRejected(const AltDarkBlobCounts& n, int32_t cells, int32_t bw, int32_t bh,
                         int32_t faceCount);

// True when a brightest-frame candidate of area cells is an exposure
// difference: more than half of it shadow (4 cS > 2 a), no highlight cell
// and no cell whose brightest block value exceeds 240.
inline bool altBrightBlobRejected(int32_t area, int32_t shadowCells, int32_t hiCells,
                                  int32_t litCells) {
  return 4 * int64_t(shadowCells) > 2 * int64_t(area) && hiCells == 0 && litCells == 0;
}

// The decisions on the block planes (bw x bh cells, bw a row; the four
// decision planes arrive cleared):
// 1. darkest-frame candidates: rejected ones go to darkRejectBlocks and
//    hiBlocks and leave darkGhostBlocks, the others go to darkKeepBlocks;
// 2. with darkGhostBlocks eroded by 4, a highlight component holding more
//    than 2 of its cells becomes a moving object (out of hiBlocks, into
//    darkKeepBlocks), another gives up just those cells; brightGhostBlocks
//    takes darkKeepBlocks;
// 3. brightest-frame candidates in order, until one covers more than half
//    the plane: rejected ones go to brightRejectBlocks and shadowBlocks, the
//    others' cells outside darkRejectBlocks to brightKeepBlocks, out of
//    shadowBlocks;
// 4. hiBlocks and shadowBlocks get their borders extended, lose components
//    below 9 cells (whole boxes) and have holes of up to 36 cells filled,
//    each clearing the filled cells in the other.
// Block maps are the widened reference and brightest maps. 0; 2 for a null
// plane or a side below 3; 4 when a labelling or the hole filling runs out
// of memory.
int32_t altClassifyGhostBlobs(CvxMemHandle mem, uint8_t* darkGhostBlocks,
                              uint8_t* brightGhostBlocks, uint8_t* hiBlocks, uint8_t* shadowBlocks,
                              int32_t faceCount, const uint16_t* refBlockMap,
                              const uint16_t* brightBlockMap, int32_t bw, int32_t bh,
                              uint8_t* darkRejectBlocks, uint8_t* darkKeepBlocks,
                              uint8_t* brightRejectBlocks, uint8_t* brightKeepBlocks);

#endif  // ALTENGINE_GHOST_DECISIONS_H_
