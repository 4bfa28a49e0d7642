// bands.h: the eight row bands of the threaded planning kernels (chroma
// correction, 16-bit pyramid blend). Each band writes only its own rows; a
// band whose thread cannot start runs on the calling thread, so the result
// is always complete.
#ifndef FUSION_BANDS_H_
#define FUSION_BANDS_H_

#include <stdint.h>

#include "image/filter_guided.h"
#include "image/image.h"

constexpr int32_t kFusBands = kFltGuidedBands;

// Rows [*top, *bottom) of band i: i x height / 8 to (i + 1) x height / 8,
// truncating, so a height below 8 leaves the first bands empty.
inline void fusBandRows(int32_t height, int32_t band, int32_t* top, int32_t* bottom) {
  *top = int32_t(int64_t(band) * height / kFusBands);
  *bottom = int32_t(int64_t(band + 1) * height / kFusBands);
}

// The eight band rectangles of a width x height plane: all columns, the rows
// of fusBandRows; right and bottom exclusive.
inline void fusBandRects(int32_t width, int32_t height, ImgRect rects[]) {
  for (int32_t i = 0; i < kFusBands; ++i) {
    rects[i].left = 0;
    rects[i].right = width;
    fusBandRows(height, i, &rects[i].top, &rects[i].bottom);
  }
}

// Runs start(args[i]) for the eight bands on threads of their own (through
// fltGuidedThreadStarter, which tests replace) and joins them.
inline void fusRunBands(ThreadFn start, void* const* args) {
  fltGuidedRunBands(start, args, kFusBands, kFltRunOnCaller);
}

#endif  // FUSION_BANDS_H_
