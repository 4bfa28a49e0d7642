// downscale_bayer.cc: reduction by 8 of a 16-bit Bayer frame with a
// grey-world white balance. Each 8 x 8 cell (16 red, 32 green, 16 blue
// samples) becomes one thumbnail pixel: Y holds the display luma, U and V the
// high 4 and low 8 bits of a 12-bit linear luminance.
#include <stddef.h>
#include <string.h>

#include "engine/tables.h"
#include "image/alloc.h"
#include "image/downscale.h"
#include "image/image_row.h"
#include "image/numeric.h"

namespace {

enum Colour { kRed = 0, kGreen = 1, kBlue = 2 };

// Colour of the sample at (x & 1, y & 1) of the 2 x 2 cell, top row first.
struct BayerCell {
  Colour at[2][2];  // [y & 1][x & 1]
};

BayerCell bayerCellOf(uint32_t format) {
  switch (format) {
    case IMG_FMT_BAYER16_GRBG: return {{{kGreen, kRed}, {kBlue, kGreen}}};
    case IMG_FMT_BAYER16_GBRG: return {{{kGreen, kBlue}, {kRed, kGreen}}};
    case IMG_FMT_BAYER16_BGGR: return {{{kBlue, kGreen}, {kGreen, kRed}}};
    default: return {{{kRed, kGreen}, {kGreen, kBlue}}};  // RGGB
  }
}

inline int32_t sample16(const uint8_t* row, ptrdiff_t x) {
  uint16_t v;
  memcpy(&v, row + 2 * x, sizeof v);  // little-endian platform order
  return v;
}

// Adds, for every cell of one source row, the sum of its 4 even and its 4
// odd samples into the colour sums of those columns (the plain form).
void addBayerRow(const uint8_t* row, int32_t cellCols, int32_t* evenSums, int32_t* oddSums) {
  for (int32_t cx = 0; cx < cellCols; ++cx) {
    const ptrdiff_t x = ptrdiff_t(cx) * 8;
    evenSums[cx] +=
        sample16(row, x) + sample16(row, x + 2) + sample16(row, x + 4) + sample16(row, x + 6);
    oddSums[cx] +=
        sample16(row, x + 1) + sample16(row, x + 3) + sample16(row, x + 5) + sample16(row, x + 7);
  }
}

// The four rows rows[0], [2], [4], [6] of one colour-row parity summed
// column by column: n samples, each sum at most 4 x 65535.
void addFourRows(const uint8_t* const rows[8], int32_t first, int32_t n, uint32_t* out) {
  const uint8_t* r0 = rows[first];
  const uint8_t* r1 = rows[first + 2];
  const uint8_t* r2 = rows[first + 4];
  const uint8_t* r3 = rows[first + 6];
  for (int32_t x = 0; x < n; ++x) {
    out[x] = uint32_t(sample16(r0, x)) + uint32_t(sample16(r1, x)) + uint32_t(sample16(r2, x)) +
             uint32_t(sample16(r3, x));
  }
}

// The colour sums of one row of cells from its 8 source rows: the four rows
// of each parity summed down first (a vector loop over the whole row), then
// each cell's even and odd columns of those sums. The same integers as
// addBayerRow row by row.
void addBayerCellRow(const uint8_t* const rows[8], int32_t cellCols, uint32_t* down,
                     int32_t* evenSums[2], int32_t* oddSums[2]) {
  const int32_t n = 8 * cellCols;
  for (int32_t parity = 0; parity < 2; ++parity) {
    addFourRows(rows, parity, n, down);
    int32_t* even = evenSums[parity];
    int32_t* odd = oddSums[parity];
    for (int32_t cx = 0; cx < cellCols; ++cx) {
      const uint32_t* d = down + 8 * int64_t(cx);
      even[cx] += int32_t(d[0] + d[2] + d[4] + d[6]);
      odd[cx] += int32_t(d[1] + d[3] + d[5] + d[7]);
    }
  }
}

// v into the i32 range. Work values beyond it give the same clamped colour.
inline int32_t saturateI32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : int32_t(v));
}

// (gain x t + 128) >> 10 in 64 bits (arithmetic shift), clamped to 0..4095.
inline int32_t applyGainQ10(int32_t gain, int32_t t) {
  const int64_t v = (int64_t(gain) * t + 128) >> 10;
  return v < 0 ? 0 : (v > 4095 ? 4095 : int32_t(v));
}

}  // namespace

int32_t imgDownscaleBayer8(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                           int32_t cellCols, int32_t cellRows, int32_t* rawStats) {
  const int64_t cells = cellCols > 0 && cellRows > 0 ? int64_t(cellCols) * cellRows : 0;
  // Work planes: red, green and blue, four times each cell's mean; then one
  // row of column sums for the fast path.
  const bool fast = imgFastRows();
  int32_t* work = nullptr;
  if (cells > 0) {
    work = imgMemAllocZeroed<int32_t>(nullptr, 3 * cells + (fast ? 8 * int64_t(cellCols) : 0));
    if (work == nullptr) return HDR_ERR_NOMEM;
  }
  uint32_t* down =
      fast && work != nullptr ? reinterpret_cast<uint32_t*>(work + 3 * cells) : nullptr;
  const BayerCell cell = bayerCellOf(src->format);
  const int64_t black = rawStats[0];
  int64_t totR = 0, totG = 0, totB = 0;

  // First pass: colour sums per cell, then their black-corrected work values.
  for (int32_t cy = 0; cy < cellRows && cells > 0; ++cy) {
    int32_t* sums[3] = {work + cy * int64_t(cellCols), work + (cells + cy * int64_t(cellCols)),
                        work + (2 * cells + cy * int64_t(cellCols))};
    const uint8_t* rows[8];
    for (int dy = 0; dy < 8; ++dy) {
      const ptrdiff_t y = ptrdiff_t(top) + 8 * ptrdiff_t(cy) + dy;
      rows[dy] = src->plane[0] + y * src->pitch[0] + 2 * ptrdiff_t(left);
    }
    if (fast) {
      // Rows of one parity share their colours: dy even has the top row's.
      int32_t* even[2];
      int32_t* odd[2];
      for (int32_t parity = 0; parity < 2; ++parity) {
        const int32_t py = (top + parity) & 1;
        even[parity] = sums[cell.at[py][left & 1]];
        odd[parity] = sums[cell.at[py][(left + 1) & 1]];
      }
      addBayerCellRow(rows, cellCols, down, even, odd);
    } else {
      for (int dy = 0; dy < 8; ++dy) {
        const int32_t py = (top + dy) & 1;
        addBayerRow(rows[dy], cellCols, sums[cell.at[py][left & 1]],
                    sums[cell.at[py][(left + 1) & 1]]);
      }
    }
    for (int32_t cx = 0; cx < cellCols; ++cx) {
      const int64_t r = sums[kRed][cx] - 16 * black;
      const int64_t g = sums[kGreen][cx] - 32 * black;
      const int64_t b = sums[kBlue][cx] - 16 * black;
      sums[kRed][cx] = saturateI32((r + 2) >> 2);
      sums[kGreen][cx] = saturateI32((g + 4) >> 3);
      sums[kBlue][cx] = saturateI32((b + 2) >> 2);
      // Cell means scaled from 10 to 8 bits, rounded.
      totR += (r + 32) >> 6;
      totG += (g + 64) >> 7;
      totB += (b + 32) >> 6;
    }
  }

  // Gains Q10 bringing the red and blue totals to the green one; 0 / 0 gives
  // 0 and a zero total a saturated gain.
  const int32_t gainR = imgTruncToI32(0.5 + (double(totG) / double(totR)) * 1024.0);
  const int32_t gainB = imgTruncToI32(0.5 + (double(totG) / double(totB)) * 1024.0);
  rawStats[1] = gainR;
  rawStats[2] = gainB;

  // Second pass: white-balanced 12-bit colour, its luminance and display luma.
  // Luma weights 0.299, 0.587, 0.114 in Q15: 9798, 19235, 3736 (sum 32769).
  const uint8_t* lut = kHdrOutputLut12;
  for (int32_t cy = 0; cy < cellRows && cells > 0; ++cy) {
    const int64_t at = cy * int64_t(cellCols);
    const int32_t* tr = work + at;
    const int32_t* tg = work + cells + at;
    const int32_t* tb = work + 2 * cells + at;
    uint8_t* py = dst->plane[0] + ptrdiff_t(cy) * dst->pitch[0];
    uint8_t* pu = dst->plane[1] + ptrdiff_t(cy) * dst->pitch[1];
    uint8_t* pv = dst->plane[2] + ptrdiff_t(cy) * dst->pitch[2];
    for (int32_t cx = 0; cx < cellCols; ++cx) {
      const int32_t r = applyGainQ10(gainR, tr[cx]);
      const int32_t g = imgClampI32(tg[cx], 0, 4095);
      const int32_t b = applyGainQ10(gainB, tb[cx]);
      const int32_t lum = (r + 2 * g + b + 2) >> 2;
      pu[cx] = uint8_t(lum >> 8);
      pv[cx] = uint8_t(lum & 255);
      py[cx] = uint8_t((9798 * lut[r] + 19235 * lut[g] + 3736 * lut[b] + 16384) >> 15);
    }
  }
  imgMemRelease(nullptr, work);
  return HDR_OK;
}
