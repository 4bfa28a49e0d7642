// components.h: 8-connected components of 32-bit face matrices by a
// two-pass labeller with an equivalence table, and the filling of enclosed
// regions built on it.
#ifndef FACEMASK_COMPONENTS_H_
#define FACEMASK_COMPONENTS_H_

#include <stdint.h>

#include "facemask/matrix.h"
#include "platform/corvex.h"

// One component (32 bytes). While labelling, the same records form the
// equivalence table: label holds the parent label (a root its own), the
// box the extents seen so far.
struct ComponentRecord {
  int32_t label;  // final number, from 1
  int32_t minX;   // inclusive box
  int32_t minY;
  int32_t maxX;
  int32_t maxY;
  int32_t area;     // pixels in rows 1..H - 2 and columns 1..W - 2
  int32_t centreX;  // mean column and row of those pixels; 0 for area 0
  int32_t centreY;
};

// Labels the elements of m32 (1-channel 32-bit) that differ from background
// into labels32 (its size): elements of the first row and column are never
// labelled and every other element of labels32 takes background; a
// foreground element takes its component's final number. Components are
// numbered in raster order of their first element; *records receives one
// record per component in that order (allocated from mem, freed by the
// caller). Returns the count; 0 with *records null when there is none or
// when more labels are needed than the table holds (1024 records, or
// elements / 32 above 32799 elements). m32 is not changed. -4003 null
// argument, -4002 matrices of another kind or size, -201 memory.
int32_t fmLabelComponents(CvxMemHandle mem, MaskMatrix* m32, uint32_t background,
                          MaskMatrix* labels32, ComponentRecord** records);

// Joins the components of labels a and b in the table: finds both roots
// (following parents while a parent is below its index), points every
// entry of both chains at the smaller root, merges both roots' boxes into
// it and returns it.
int32_t fmUnionLabels(ComponentRecord* table, int32_t a, int32_t b);

// Fills every component of the elements that differ from 255 - value whose
// box keeps two elements away from every border (minX, minY >= 2,
// maxX < W - 2, maxY < H - 2): its elements become 255. -4003 null matrix,
// -4002 not 32-bit, -201 memory, else 0.
int32_t fmFillHoles(CvxMemHandle mem, MaskMatrix* m32, uint32_t value);

#endif  // FACEMASK_COMPONENTS_H_
