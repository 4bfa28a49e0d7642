// ghost_stage.h: the three-frame ghost stage. For every work pixel it
// decides which of the darkest, reference and brightest frames the fusion
// takes, and keeps moving objects out of the result: luma thresholds from
// the histograms, highlight and shadow cells, difference candidates of the
// darkest and brightest frames, a decision per candidate, pixel masks, two
// graph cuts along the highlight and shadow borders, selection planes,
// guided filtering and the final weight rules.
#ifndef ALTENGINE_GHOST_STAGE_H_
#define ALTENGINE_GHOST_STAGE_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "platform/corvex.h"

// Classes of one inner block cell.
struct AltBlockClass {
  uint8_t hi;      // highlight cell: 255 or 0
  uint8_t shadow;  // shadow cell: 255 or 0
};

// The class of a cell from the reference and brightest block values r and b
// and the structure gR, gD, gB (|dx| + |dy| over the cell's neighbours) of the
// reference, darkest and brightest maps, with low the dark threshold (at
// least 64): r >= 225 is a highlight; r < low a shadow when r < 32 or
// b < 225; otherwise, with A = (3 gR b) / 2 (truncated), D = gD b and
// C = gB r: A < D gives a highlight when D >= C, else a shadow; A >= D gives a
// shadow when A < C, else neither.
AltBlockClass altClassifyBlock(int32_t r, int32_t b, int32_t gR, int32_t gD, int32_t gB,
                               int32_t low);

// altClassifyBlock over the inner cells of the widened bw x bh block maps
// (read as signed 16-bit), writing hiBlocks and shadowBlocks there, and
// brightSatBlocks = 255 where b >= 225. Border cells are not written.
void altBlockClasses(const uint16_t* darkMap, const uint16_t* refMap, const uint16_t* brightMap,
                     int32_t bw, int32_t bh, int32_t low, uint8_t* hiBlocks, uint8_t* shadowBlocks,
                     uint8_t* brightSatBlocks);

// The stage on the context's work images, block maps (widened in place to
// paddedCols x paddedRows and left so), histograms, valid rectangles,
// tracked points, highlightMask, faceCount and ghost level. Writes
// darkThreshold, darkMatch192, darkDiffMap, brightDiffMap, the five ghost
// masks and three soft masks, and blendMasks. 0; 2 for missing or
// mismatched roles, images or buffers; 4 when memory runs out;
// HDR_ERR_THREAD when a guided filter's thread cannot start. Everything
// the stage made is released on every return.
int32_t altGhostStage(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_GHOST_STAGE_H_
