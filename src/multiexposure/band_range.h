// band_range.h: the rows of one band of the final blend.
#ifndef MULTIEXPOSURE_BAND_RANGE_H_
#define MULTIEXPOSURE_BAND_RANGE_H_

#include <stdint.h>

// Band index (0 to 7; band 0 reports progress), its absolute rows firstRow
// to endRow - 1, and firstRow counted from the top of blendRect. firstRow is
// a multiple of 8 from that top, so a band owns whole chroma row pairs.
struct BandRange {
  int32_t index;
  int32_t firstRow;
  int32_t endRow;
  int32_t rowOffset;
};

#endif  // MULTIEXPOSURE_BAND_RANGE_H_
