// downscale_bayer.cc: reduction by 8 of a 16-bit Bayer frame with a
// grey-world white balance. Each 8 x 8 cell (16 red, 32 green, 16 blue
// samples) becomes one thumbnail pixel: Y holds the display luma, U and V the
// high 4 and low 8 bits of a 12-bit linear luminance.
#include <stddef.h>
#include <string.h>

#include "engine/tables.h"
#include "image/alloc.h"
#include "image/downscale.h"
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
// odd samples into the colour sums of those columns.
void addBayerRow(const uint8_t* row, int32_t cellCols, int32_t* evenSums, int32_t* oddSums) {
  for (int32_t cx = 0; cx < cellCols; ++cx) {
    const ptrdiff_t x = ptrdiff_t(cx) * 8;
    evenSums[cx] +=
        sample16(row, x) + sample16(row, x + 2) + sample16(row, x + 4) + sample16(row, x + 6);
    oddSums[cx] +=
        sample16(row, x + 1) + sample16(row, x + 3) + sample16(row, x + 5) + sample16(row, x + 7);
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
  // Work planes: red, green and blue, four times each cell's mean.
  int32_t* work = nullptr;
  if (cells > 0) {
    work = imgMemAllocZeroed<int32_t>(nullptr, 3 * cells);
    if (work == nullptr) return HDR_ERR_NOMEM;
  }
  const BayerCell cell = bayerCellOf(src->format);
  const int64_t black = rawStats[0];
  int64_t totR = 0, totG = 0, totB = 0;

  // First pass: colour sums per cell, then their black-corrected work values.
  for (int32_t cy = 0; cy < cellRows && cells > 0; ++cy) {
    int32_t* sums[3] = {work + cy * int64_t(cellCols), work + (cells + cy * int64_t(cellCols)),
                        work + (2 * cells + cy * int64_t(cellCols))};
    for (int dy = 0; dy < 8; ++dy) {
      const ptrdiff_t y = ptrdiff_t(top) + 8 * ptrdiff_t(cy) + dy;
      const uint8_t* row = src->plane[0] + y * src->pitch[0] + 2 * ptrdiff_t(left);
      addBayerRow(row, cellCols, sums[cell.at[y & 1][left & 1]],
                  sums[cell.at[y & 1][(left + 1) & 1]]);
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
