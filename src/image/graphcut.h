// graphcut.h: refinement of a binary mask by a minimum cut on the pixel grid.
// Pixels of the source seed mask are tied to the source, pixels of the sink
// seed mask to the sink, and neighbours are joined by edges whose capacity
// says how costly it is to separate them; the source side of the cut becomes
// the new mask.
#ifndef IMAGE_GRAPHCUT_H_
#define IMAGE_GRAPHCUT_H_

#include <stdint.h>

#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Seeds read from plane 0: a source seed is a byte equal to 255 (other
// non-zero bytes are not seeds), a sink seed a byte equal to 0; a pixel that
// is both is tied to the sink. Edge capacities come from the chroma planes 1
// and 2 of img (full-size chroma, IMG_FMT_YUV444P):
// 10000 / (4 (|dU| + |dV| + 1)). Writes plane 0 of out: 255 on the source side
// inside a 2-pixel margin, 0 elsewhere (all 0 when the height is 4 or less).
// out may be either seed image. Every image must have at least img's size.
// 0; 2 missing image or plane, or an image smaller than img; 3 img without
// full-size chroma; 4 memory (out unchanged).
int32_t fltGraphCutChroma(CvxMemHandle mem, const PlanarImage* img, const PlanarImage* seedSource,
                          const PlanarImage* seedSink, PlanarImage* out);

// The same cut with capacities from plane 0 of two images a and b, D = a - b:
// (D(p)^2 + D(q)^2) / (4 (|a(p) - a(q)| + |b(p) - b(q)| + 1)). Identical
// images give no edges. 0; 2 missing or undersized image; 4 memory.
int32_t fltGraphCutPair(CvxMemHandle mem, const PlanarImage* a, const PlanarImage* b,
                        const PlanarImage* seedSource, const PlanarImage* seedSink,
                        PlanarImage* out);

// floor(n / k) for n < 2^15 and 1 <= k <= 511 by a multiply and a shift,
// as the pair cut's edge costs divide; exposed for its exhaustive test.
uint32_t fltSmallQuotient(uint32_t n, uint32_t k);

#endif  // IMAGE_GRAPHCUT_H_
