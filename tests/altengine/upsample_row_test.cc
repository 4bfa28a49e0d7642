// Coarse-map row upsamplers: against a per-column transcription of the
// segment walk, against the image core's enlargement on bordered maps, at
// the map's edges, and the no-op cases.
#include "altengine/upsample_row.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/upscale.h"
#include "support/random.h"
#include "upsample_reference.h"

namespace {

// The maps here are stored without row padding, so srcW doubles as the pitch.
template <typename T>
int32_t ExpectedSample(const std::vector<T>& src, int32_t srcW, int32_t srcH, int32_t row,
                       int32_t fy, int32_t shift, int32_t x) {
  return vtrtest::UpsampledSample(src.data(), srcW, srcH, srcW, row, fy, shift, x);
}

// width counts output columns; one map cell covers 1 << shift of them. For {37, 7, 3, 3} the first
// segment holds 4 columns and the next four 8 each, so the last one holds column 36 alone.
struct Size {
  int32_t width, srcW, srcH, shift;
};

// Widths whose last segment is short, exact, or reaches a column past the
// map (236 at scale 4 and 4008 at scale 8 read column srcW unlimited).
const Size kSizes[] = {{236, 60, 50, 2}, {240, 62, 52, 2}, {4008, 503, 12, 3},
                       {4000, 502, 6, 3}, {1, 2, 2, 2},    {37, 7, 3, 3}};

TEST(UpsampleRow, U8FollowsTheSegmentWalk) {
  for (const Size& s : kSizes) {
    // The buffer is exactly srcW x srcH, which makes the column limit matter: at width 236 and
    // scale 4, column 235 lies in segment (235 - 2) / 4 + 1 = 59, whose right neighbour 60 must
    // fall back to 59.
    std::vector<uint8_t> src(size_t(s.srcW) * s.srcH);
    vtrtest::FillRandom(src.data(), src.size(), 7 + s.width);
    const int32_t cell = 1 << s.shift;
    // Row -1 must act as row 0, and rows srcH - 1 and srcH as srcH - 2, because each output row
    // mixes a coarse row with the one below it. fy is kept as given when the row is limited.
    for (int32_t row = -1; row <= s.srcH; ++row) {
      for (int32_t fy : {0, 1, cell - 1}) {
        std::vector<uint8_t> dst(size_t(s.width) + 8, 0xA5);
        altUpsampleRowU8(dst.data(), s.width, src.data(), s.srcW, s.srcH, s.srcW, row, fy,
                         s.shift);
        for (int32_t x = 0; x < s.width; ++x) {
          const int32_t e = ExpectedSample(src, s.srcW, s.srcH, row, fy, s.shift, x);
          ASSERT_EQ(dst[x], uint8_t(e < 0 ? 0 : (e > 255 ? 255 : e)))
              << s.width << " row " << row << " fy " << fy << " x " << x;
        }
        // The 8 bytes after the row are a guard: a vector loop that rounds the width up would
        // overwrite them.
        for (size_t x = size_t(s.width); x < dst.size(); ++x) ASSERT_EQ(dst[x], 0xA5);
      }
    }
  }
}

TEST(UpsampleRow, S16FollowsTheSegmentWalkWithNegativeValues) {
  for (const Size& s : kSizes) {
    std::vector<int16_t> src(size_t(s.srcW) * s.srcH);
    vtrtest::Rng rng(3 + s.width);
    // Spans the full int16_t range, so the difference of two neighbours can need 17 bits.
    for (int16_t& v : src) v = int16_t(int32_t(rng.below(65536)) - 32768);
    for (int32_t row : {-3, 0, s.srcH / 2, s.srcH - 2, s.srcH - 1, s.srcH + 4}) {
      // Varies the fraction with the row and keeps it in 0 .. cell - 1, also for negative rows: -3
      // & 7 = 5, which stays 5 at shift 3 and becomes 1 at shift 2.
      const int32_t fy = (row & 7) & ((1 << s.shift) - 1);
      std::vector<int16_t> dst(size_t(s.width) + 4, 0x5A5A);
      altUpsampleRowS16(dst.data(), s.width, src.data(), s.srcW, s.srcH, s.srcW, row, fy,
                        s.shift);
      for (int32_t x = 0; x < s.width; ++x) {
        ASSERT_EQ(dst[x], int16_t(ExpectedSample(src, s.srcW, s.srcH, row, fy, s.shift, x)))
            << s.width << " row " << row << " x " << x;
      }
      for (size_t x = size_t(s.width); x < dst.size(); ++x) ASSERT_EQ(dst[x], 0x5A5A);
    }
  }
}

// A bordered map's last row and column repeat the ones before them, so the
// row equals the image core's enlargement at column x + cell / 2, block row
// j + 1 and the same fraction.
TEST(UpsampleRow, EqualsTheCoreEnlargementOnBorderedMaps) {
  const int32_t w = 29, h = 9;
  for (int32_t shift : {2, 3}) {
    const int32_t cell = 1 << shift, half = cell / 2;
    const int32_t W = w * cell;
    std::vector<uint8_t> inner(size_t(w) * h);
    vtrtest::FillRandom(inner.data(), inner.size(), 11);
    std::vector<uint8_t> map(size_t(w + 2) * (h + 2));
    for (int32_t y = 0; y < h + 2; ++y) {
      // Map rows 0 and 1 both hold inner row 0, rows 9 and 10 both hold inner row 8.
      const int32_t sy = y == 0 ? 0 : (y > h ? h - 1 : y - 1);
      for (int32_t x = 0; x < w + 2; ++x) {
        const int32_t sx = x == 0 ? 0 : (x > w ? w - 1 : x - 1);
        map[size_t(y) * (w + 2) + x] = inner[size_t(sy) * w + sx];
      }
    }
    std::vector<uint8_t> core(size_t(W) + half);
    for (int32_t y = 0; y < h * cell; ++y) {
      // Output rows are sampled half a cell in: at shift 2, y = 0 gives j = 0, fy = 2 and y = 35
      // gives j = 9, fy = 1. So j stays within h, the last row that still has one below it.
      const int32_t j = (y + half) >> shift, fy = (y + half) - (j << shift);
      std::vector<uint8_t> dst(static_cast<size_t>(W));
      altUpsampleRowU8(dst.data(), W, map.data(), w + 2, h + 2, w + 2, j, fy, shift);
      // The core row is indexed by its own column numbers, so half .. W + half - 1 is filled and
      // the first half entries stay unused.
      imgUpscaleRowU8(core.data(), half, W + half, j + 1, fy, map.data(), w + 2, h + 2, w + 2,
                      shift);
      for (int32_t x = 0; x < W; ++x) ASSERT_EQ(dst[x], core[size_t(x) + half]) << y << "," << x;
    }
  }
}

TEST(UpsampleRow, ConstantMapGivesTheConstant) {
  std::vector<uint8_t> map(size_t(12) * 6, 200);
  std::vector<int16_t> map16(size_t(12) * 6, -1234);
  for (int32_t shift : {1, 2, 3}) {
    for (int32_t fy = 0; fy < (1 << shift); ++fy) {
      std::vector<uint8_t> dst(50, 0);
      std::vector<int16_t> dst16(50, 0);
      altUpsampleRowU8(dst.data(), 50, map.data(), 12, 6, 12, 2, fy, shift);
      // Row 5 is the map's last and is limited to 4. Equal neighbours cancel every difference
      // term, so even the negative value must come back without rounding.
      altUpsampleRowS16(dst16.data(), 50, map16.data(), 12, 6, 12, 5, fy, shift);
      for (int32_t x = 0; x < 50; ++x) {
        ASSERT_EQ(dst[x], 200);
        ASSERT_EQ(dst16[x], -1234);
      }
    }
  }
}

// The expected copy is written out because ExpectedSample does not describe shift 0: half is 0
// there, so column 0 would already fall in segment 1.
TEST(UpsampleRow, ShiftZeroCopiesAndBadArgumentsWriteNothing) {
  const uint8_t map[2 * 3] = {1, 2, 3, 4, 5, 6};
  uint8_t dst[5] = {9, 9, 9, 9, 9};
  altUpsampleRowU8(dst, 5, map, 3, 2, 3, 7, 0, 0);  // row limited to 0, column to 2
  const uint8_t copied[5] = {1, 2, 3, 3, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], copied[i]);
  // No mix of the map's values 1 .. 6 gives 9, so a write by any of the calls below shows.
  uint8_t untouched[4] = {9, 9, 9, 9};
  altUpsampleRowU8(untouched, 4, map, 3, 2, 3, 0, 0, -1);
  altUpsampleRowU8(untouched, 4, map, 3, 1, 3, 0, 0, 2);  // one row: no pair
  altUpsampleRowU8(untouched, 4, map, 0, 2, 3, 0, 0, 2);
  altUpsampleRowU8(untouched, 4, nullptr, 3, 2, 3, 0, 0, 2);
  altUpsampleRowU8(untouched, 4, map, 3, 2, 3, 0, 0, kAltUpsampleMaxShiftU8 + 1);
  for (uint8_t v : untouched) EXPECT_EQ(v, 9);
}

}  // namespace
