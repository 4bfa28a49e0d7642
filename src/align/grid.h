// grid.h: a Homography applied to fixed positions: the displacement grid the
// full-size renderers read, and the residuals of tracked points.
#ifndef ALIGN_GRID_H_
#define ALIGN_GRID_H_

#include <stdint.h>

// Two i32 planes of cols x rows nodes, row by row without gaps (node (i, j)
// at j * cols + i). Node (i, j) stands for (i * 2^shift - 2^(shift - 1),
// j * 2^shift - 2^(shift - 1)) and holds that position minus its image under
// the model, rounded half away from zero.
struct DisplacementGrid {
  int32_t* x;
  int32_t* y;
  int32_t cols;
  int32_t rows;
  int32_t shift;
};

// Fills cols x rows nodes of spacing 2^k (k in 1 to 30) into gridX and
// gridY. |w| < 1e-10 is taken as +1e-10; each value saturates at +-2^30
// (only near-singular models get there). 0; nothing is written
// when cols or rows is below 1; 2 (HDR_ERR_PARAM) for null planes or a bad k.
int32_t alnGridFromHomography(const double m[4], const double t[2], const double p[2],
                              int32_t* gridX, int32_t* gridY, int32_t k, int32_t cols,
                              int32_t rows);

// For j < n replaces (x[j], y[j]) by itself minus the model's image of
// (xRef[j], yRef[j]) (f64, stored as f32; |w| < 1e-10 taken as +1e-10).
// 1; nothing is done for n < 1; 2 (HDR_ERR_PARAM) for null arrays.
int32_t alnPointResiduals(const float* xRef, const float* yRef, float* x, float* y, int32_t n,
                          const double m[4], const double t[2], const double p[2]);

#endif  // ALIGN_GRID_H_
