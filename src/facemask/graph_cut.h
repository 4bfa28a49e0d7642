// graph_cut.h: the colour graph cut of one face's working image: a node per
// pixel, neighbour links that are strong between pixels of similar colour,
// terminal links from the seeds' colour statistics, a colour histogram
// weighted by the mask and the landmark distance map, cut by max-flow.
#ifndef FACEMASK_GRAPH_CUT_H_
#define FACEMASK_GRAPH_CUT_H_

#include <stdint.h>

#include "facemask/matrix.h"
#include "facemask/skin_seed.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// The colour model of a cut: seed means and variances, the face
// histogram's largest cell, and the image kind (code 33, or three bytes).
struct FmCutModel {
  ColourStats stats;
  int32_t maxCount;  // at least 1
  bool yuyv;
};

// Q16 terminal capacities of one pixel of colour c with mask value m,
// distance d and face histogram cell count cell (at most maxCount), from
// the colour distance q = sum (c - mean)^2 x (65536 / (var + 1)) in 64 bits
// and nll = 15 for an empty cell, else ln(maxCount) - ln(cell) rounded.
// Code 33: source about 20 cell / maxCount + 10 / (1 + q / 65536), plus 100
// for a seed; sink about 0.2 (q >> 17) + 0.8 nll plus 2 d outside a
// landmark shape. Three-byte codes: no source weight where m is 0, sink
// plus 50 there, no distance term. Both saturate to i32.
void fmCutTerminals(const FmCutModel* model, const int32_t c[3], int32_t m, int32_t d,
                    uint32_t cell, int32_t* capSource, int32_t* capSink);

// Cuts the working image work (code 33, 16 or 32) with mask (8-bit, work's
// size: 0, 50, 100 or 255 per pixel) as its prior and dist (32-bit, work's
// size) as its landmark distances; mask becomes 255 on the source side of
// the cut and 0 on the sink side. -4003 null argument; -4002 matrices of
// another size or kind, or a code 32 image (its histogram fill); -4004
// another code; -4007 more than 81910 pixels (before anything is
// allocated); -201 memory; -4001 an empty face histogram (also for an empty
// image). On an error the mask is unchanged.
int32_t fmColourGraphCut(CvxMemHandle mem, const PlanarImage* work, MaskMatrix* mask,
                         const MaskMatrix* dist);

#endif  // FACEMASK_GRAPH_CUT_H_
