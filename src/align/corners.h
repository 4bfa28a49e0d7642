// corners.h: corner points of a tracker's level 0, chosen cell by cell by the
// smaller eigenvalue of the 3 x 3 gradient structure tensor.
#ifndef ALIGN_CORNERS_H_
#define ALIGN_CORNERS_H_

#include <stdint.h>

#include "align/tracker_plane.h"
#include "image/image.h"
#include "platform/corvex.h"

// Result of alnDetectCorners when its work memory cannot be allocated.
constexpr int32_t ALN_CORNERS_NOMEM = -1;

// Integer approximation of the smaller eigenvalue of [[a, b], [b, c]]:
// (a + c - q) >> 1 with q an octagonal estimate of sqrt((a - c)^2 + 4 b^2),
// or 0 when q > a + c. Inputs up to 2^20 in magnitude (32-bit arithmetic).
int32_t alnApproxMinEigen(int32_t a, int32_t b, int32_t c);

// Responses of one row of n pixels from interleaved per-column triples
// (Sxx, Sxy, Syy) of 3-row sums: the smaller eigenvalue of the 3 x 3 tensor
// when both diagonal sums and the eigenvalue exceed 152, else 0. Columns
// outside the row repeat the edge column.
void alnCornerResponseRow(const int32_t* sums, int32_t n, int32_t* out);

// First column (or row) of cell i when a region of length pixels starting
// at origin is split into count cells; cell i ends where cell i + 1 starts,
// and cell count ends at origin + length.
int32_t alnCellStart(int32_t origin, int32_t length, int32_t count, int32_t i);

// Clears R (stride in entries) at every pixel of cell (right and bottom
// exclusive) closer than radius to (x, y); nothing outside the cell changes.
void alnSuppressNeighbours(int32_t* R, int32_t stride, int32_t x, int32_t y, int32_t radius,
                           const ImgRect* cell);

// Picks at most maxPoints corners on levels[0] (gradients gx[0], gy[0]) over
// cellCols x cellRows cells of region (right and bottom exclusive; null:
// the whole level; clipped to the level), up to perCell per cell, at least
// minDist apart where they meet. Writes integer positions to X, Y; returns
// their number, 0 for bad arguments, ALN_CORNERS_NOMEM without memory.
int32_t alnDetectCorners(CvxMemHandle mem, const TrackerPlane* const levels[],
                         const TrackerPlane* const gx[], const TrackerPlane* const gy[],
                         int32_t levelCount, int32_t minDist, int32_t cellCols, int32_t cellRows,
                         int32_t perCell, int32_t maxPoints, int32_t* X, int32_t* Y,
                         const ImgRect* region);

#endif  // ALIGN_CORNERS_H_
