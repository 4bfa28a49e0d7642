// gamma_tables.h: power-curve tables with a special toe near black, and the
// 256-entry level table that carries one histogram's first quartile onto
// another's.
//
// A table has 2^bits entries; entry i stands for x = i / (2^bits - 1) and
// holds trunc(0.5 + y (2^bits - 1)) of the curve's value y, computed in
// single precision unless a comment says otherwise. Both power tables are
// meant for g > 1: tmGammaTableSmooth(1 / e) brightens (y = x^e, e < 1),
// tmGammaTable(e) darkens (e > 1).
#ifndef FUSION_GAMMA_TABLES_H_
#define FUSION_GAMMA_TABLES_H_

#include <stdint.h>

#include "image/image.h"

// table[i] = i for n entries.
void tmIdentityCurve(uint16_t* table, int32_t n);

// y = x^g with a straight toe: with p = 1 / g, A = 2 x 32^(1 / (p - 1)) and
// B = A^p, y = x A / B up to x = B, where it meets x^g. For g near 1 A and B
// underflow to 0 and the toe is empty (entry 0 is 0).
void tmGammaTable(uint16_t* table, float g, int32_t bits);

// y = x^(1 / g) with a cubic Hermite toe from (0, 0), slope 32, to (K, K^p),
// slope p K^(p - 1), where p = 1 / g and K = 2 x 32^(1 / (p - 1)) (that
// exponent, and the power in the slope, in double precision). For g near 1 K
// underflows to 0 and the toe is empty.
void tmGammaTableSmooth(uint16_t* table, float g, int32_t bits);

// The 8-bit table (256 entries) that maps the first-quartile level qB of histB
// onto qA of histA: gamma = ln(qB / 255) / ln(qA / 255), divided by ratio
// when ratio < 1; above 2 the smooth table of 2, above 1.00001 the smooth
// table of gamma, from 0.99999 to 1.00001 (or not a number) the identity,
// from 0.5 below 0.99999 the straight-toe table of 1 / gamma, below 0.5 that
// of 2. The quartile of a histogram is the first level whose running count
// exceeds width x height / 4 of image (0 when none).
void tmGammaLutFromHistograms(uint16_t table[256], float ratio, const uint32_t histA[256],
                              const uint32_t histB[256], const PlanarImage* image);

#endif  // FUSION_GAMMA_TABLES_H_
