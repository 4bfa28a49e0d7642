// poly_match.h: a smooth brightness table from two luma histograms.
#ifndef ALIGN_POLY_MATCH_H_
#define ALIGN_POLY_MATCH_H_

#include <stdint.h>

// Table mapping levels of the image of histA onto levels of the image of
// histB: 21 quantile pairs (black on black, then k * total / 20), a degree-4
// least-squares polynomial through them, sampled at i / 255 and rounded half
// up into 0..255. A degenerate fit gives an all-zero table. Returns 0; 2 (HDR_ERR_PARAM)
// for a null pointer.
int32_t alnPolyMatchLut(uint8_t lut[256], const uint32_t histA[256], const uint32_t histB[256],
                        int32_t total);

// The 21 quantile levels q0..q20 of a histogram of total pixels (q0 = 0;
// each later one the first level, above the previous, whose running count
// reaches floor(k * total / 20); 255 when none does).
void alnHistogramQuantiles(const uint32_t hist[256], int32_t total, int32_t q[21]);

// Solves the 5 x 5 system a c = b by Gaussian elimination with complete
// pivoting (first maximum in row-then-column order); a pivot below 1e-14 in
// the first four steps, or a zero diagonal, gives c = 0. a and b are used as
// scratch. Returns 1 when solved, 0 for the zero result.
int32_t alnSolve5x5(double a[5][5], double b[5], double c[5]);

#endif  // ALIGN_POLY_MATCH_H_
