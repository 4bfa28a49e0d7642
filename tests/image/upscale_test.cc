// Power-of-two enlargement: against an exact bilinear reference written from
// the weights, the documented examples, rectangles and argument checks.
#include "image/upscale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/fast_rows.h"
#include "support/random.h"
#include "vantrel_hdr.h"

namespace {

using vtrtest::Rng;

// C++ division truncates toward zero, so a negative quotient with a remainder needs one less: -5 /
// 2 gives -2 and becomes -3. The divisor must be positive.
int64_t FloorDiv(int64_t v, int64_t d) {
  int64_t q = v / d;
  return (v % d != 0 && v < 0) ? q - 1 : q;
}

// Exact bilinear value of destination (x, y) inside the interpolated span:
// weights (2^k - fx)(2^k - fy), fx (2^k - fy), (2^k - fx) fy, fx fy, the sum
// divided by 2^2k rounding toward minus infinity.
template <typename T>
int64_t Bilinear(const std::vector<T>& s, int sw, int sh, int sp, int k, int x, int y) {
  const int64_t one = int64_t(1) << k;
  const int br = y >> k;
  const int64_t fy = y - (int64_t(br) << k);
  // The first block of rows repeats source row 0, block br runs from row br - 1 to row br, and the
  // last block repeats the last row. With k = 2 and 5 source rows, rows 0 to 3 show row 0, rows 4
  // to 7 go from row 0 to row 1, and rows 16 to 19 show row 4. Testing the last block first also
  // covers a source one row high.
  int r0 = 0, r1 = 0;
  if (br >= sh - 1) {
    r0 = r1 = sh - 1;
  } else if (br >= 1) {
    r0 = br - 1;
    r1 = br;
  }
  // Columns are not delayed by a block as rows are: x interpolates between column j and the one
  // after it.
  const int j = x >> k;
  const int64_t fx = x - (int64_t(j) << k);
  const int j1 = j + 1 < sw ? j + 1 : j;  // only fx = 0 reaches past the end
  auto at = [&](int r, int c) { return int64_t(s[size_t(r) * sp + c]); };
  // The four weights add up to 2^2k and the sum is divided only once, so no rounding happens
  // between the horizontal and vertical steps.
  const int64_t sum = (one - fx) * (one - fy) * at(r0, j) + fx * (one - fy) * at(r0, j1) +
                      (one - fx) * fy * at(r1, j) + fx * fy * at(r1, j1);
  return FloorDiv(sum, one * one);
}

// Reference of one destination row over [x0, x1) given its old content.
template <typename T>
std::vector<int64_t> RefRow(const std::vector<T>& s, int sw, int sh, int sp, int k, int y, int x0,
                            int x1, const std::vector<T>& oldRow) {
  // Starts from the old row, so columns outside [x0, x1) and the padding are expected to stay as
  // they were.
  std::vector<int64_t> out(oldRow.begin(), oldRow.end());
  if (k == 0) {  // a copy of source row y, held inside the source
    for (int x = x0; x < x1; ++x)
      out[x] = s[size_t(std::min(y, sh - 1)) * sp + std::min(x, sw - 1)];
    return out;
  }
  // Interpolation ends where the last source column begins. With 7 source columns and k = 2 that
  // is column 24 of 28, and columns 24 to 27 repeat column 23.
  const int e = std::min<int64_t>(x1, int64_t(sw - 1) << k);
  for (int x = x0; x < e; ++x) out[x] = Bilinear(s, sw, sh, sp, k, x, y);
  const int start = std::max(x0, e);
  // The repeated value is whatever stands just left of the tail. If the span starts beyond the
  // interpolated part, that is old destination content, not a source sample. start is 0 only for a
  // source one sample wide, where nothing is interpolated and the value of column 0 is computed
  // instead.
  const int64_t edge = start > 0 ? out[start - 1] : Bilinear(s, sw, sh, sp, k, 0, y);
  for (int x = start; x < x1; ++x) out[x] = edge;
  return out;
}

template <typename T>
std::vector<T> RandomSamples(size_t n, uint32_t seed, int lo, int hi) {
  Rng rng(seed);
  std::vector<T> v(n);
  for (auto& x : v) {
    // About a third of the samples are forced to one of the two limits, so extreme sums and large
    // steps turn up even in tiny planes.
    uint32_t pick = rng.below(6);
    x = T(pick == 0 ? lo : (pick == 1 ? hi : lo + int(rng.below(uint32_t(hi - lo + 1)))));
  }
  return v;
}

template <typename T, typename Plane>
void CheckPlanes(Plane plane, int lo, int hi, const std::vector<int>& ks) {
  struct Case {
    int sw, sh, sp, dpExtra;
    ImgRect rect;
    bool useRect;
  };
  // The rectangles are fixed while the destination grows with k, so one case tests different
  // things. {30, 0, 40, 20} on 8 columns misses the destination for k = 0 and 1, but covers
  // columns 30 and 31 for k = 2, beyond the interpolated part.
  const Case cases[] = {
      {7, 5, 9, 3, {0, 0, 0, 0}, false},   {1, 1, 1, 1, {0, 0, 0, 0}, false},
      {1, 4, 2, 0, {0, 0, 0, 0}, false},   {5, 1, 5, 2, {0, 0, 0, 0}, false},
      {9, 7, 11, 5, {3, 2, 100, 9}, true}, {6, 3, 6, 1, {1, 1, 9, 7}, true},
      {8, 6, 8, 0, {30, 0, 40, 20}, true}, {4, 4, 5, 0, {-5, -3, 2, 2}, true},
      {3, 3, 3, 0, {2, 2, 2, 9}, true},
  };
  uint32_t seed = 7;
  for (int k : ks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "k " << k << " src " << c.sw << "x" << c.sh << " rect " << c.useRect);
      const int dw = c.sw << k, dh = c.sh << k, dp = dw + c.dpExtra;
      const std::vector<T> src = RandomSamples<T>(size_t(c.sp) * c.sh, seed++, lo, hi);
      std::vector<T> dst = RandomSamples<T>(size_t(dp) * dh, seed++, lo, hi);
      // Kept because the expected rows need the content from before the call.
      const std::vector<T> old = dst;
      ASSERT_EQ(plane(dst.data(), dw, dh, dp, src.data(), c.sw, c.sh, c.sp,
                      c.useRect ? &c.rect : nullptr, k),
                HDR_OK);
      ImgRect r = c.useRect ? c.rect : ImgRect{0, 0, dw, dh};
      // The expected area is the rectangle cut to the destination: {-5, -3, 2, 2} becomes {0, 0,
      // 2, 2}. One that ends up empty must change nothing and still return HDR_OK.
      r.left = std::max(r.left, 0);
      r.top = std::max(r.top, 0);
      r.right = std::min(r.right, dw);
      r.bottom = std::min(r.bottom, dh);
      for (int y = 0; y < dh; ++y) {
        std::vector<T> oldRow(old.begin() + ptrdiff_t(y) * dp, old.begin() + ptrdiff_t(y + 1) * dp);
        std::vector<int64_t> want(oldRow.begin(), oldRow.end());
        if (y >= r.top && y < r.bottom && r.left < r.right) {
          want = RefRow(src, c.sw, c.sh, c.sp, k, y, r.left, r.right, oldRow);
        }
        // Runs over the full pitch, so writes into the padding fail too.
        for (int x = 0; x < dp; ++x) {
          ASSERT_EQ(int64_t(dst[size_t(y) * dp + x]), want[x]) << "at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Upscale, U8PlanesEqualExactBilinear) {
  CheckPlanes<uint8_t>(imgUpscaleU8, 0, 255, {0, 1, 2, 3, 5});
}

TEST(Upscale, U16PlanesEqualExactBilinearWithFloorForNegatives) {
  CheckPlanes<int16_t>(imgUpscaleU16, -32768, 32767, {0, 1, 2, 3, 5, 7});
}

// The plane functions against their definition: the row function called
// for every row of the rectangle. Random sizes, odd widths and pitches,
// rectangles cut anywhere (also across the 2048-column strips of the plane
// functions), destinations pre-filled with noise and a guard row after them.
template <typename T, typename Plane, typename Row>
void CheckPlaneEqualsRows(Plane plane, Row row, int lo, int hi, int maxK, uint32_t seed) {
  Rng rng(seed);
  for (int trial = 0; trial < 60; ++trial) {
    const int k = 1 + int(rng.below(uint32_t(maxK)));
    // Every sixth trial may use a wide source, so that the destination can pass 2048 columns and
    // cross a strip boundary. The cap of 5000 below leaves room for two such boundaries.
    const int sw = 1 + int(rng.below(trial % 6 == 0 ? 700u : 40u));
    const int sh = 1 + int(rng.below(12));
    const int sp = sw + int(rng.below(5));
    // The caps can make the destination smaller than the source size shifted by k, so the plane
    // function is also run on a destination that shows only part of the enlargement.
    const int dw = std::min(sw << k, 5000), dh = std::min(sh << k, 100);
    const int dp = dw + int(rng.below(7));
    // The origin may lie up to 3 columns left of the plane or 2 rows above it, and the far edges
    // may pass the other sides, so clipping is tested all round.
    ImgRect rect{int(rng.below(uint32_t(dw))) - 3, int(rng.below(uint32_t(dh))) - 2, 0, 0};
    rect.right = rect.left + 1 + int(rng.below(uint32_t(dw + 8)));
    rect.bottom = rect.top + 1 + int(rng.below(uint32_t(dh + 4)));
    const bool whole = trial % 5 == 0;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " k " << k << " src " << sw << "x"
                                    << sh << " pitch " << sp << " rect " << rect.left << ","
                                    << rect.top << "," << rect.right << "," << rect.bottom);
    const std::vector<T> src = RandomSamples<T>(size_t(sp) * sh, seed + 100 * trial, lo, hi);
    const std::vector<T> old =
        RandomSamples<T>(size_t(dp) * (dh + 1), seed + 100 * trial + 1, lo, hi);
    // Both buffers must start from the same noise: a span beginning past the interpolated part
    // repeats the old sample to its left.
    std::vector<T> got = old, want = old;
    ASSERT_EQ(plane(got.data(), dw, dh, dp, src.data(), sw, sh, sp, whole ? nullptr : &rect, k),
              HDR_OK);
    ImgRect r = whole ? ImgRect{0, 0, dw, dh} : rect;
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, dw);
    r.bottom = std::min(r.bottom, dh);
    for (int y = r.top; y < r.bottom && r.left < r.right; ++y) {
      // The row function takes the destination row split into a block row and a fraction: y = 7
      // with k = 2 gives block row 1 and fraction 3.
      row(want.data() + size_t(y) * dp, r.left, r.right, y >> k, y - ((y >> k) << k), src.data(),
          sw, sh, sp, k);
    }
    // Compares the whole buffers, including padding and guard row. It shows only that planes and
    // rows agree; that the rows are right rests on the reference tests.
    ASSERT_EQ(got, want);
  }
}

TEST(Upscale, PlanesEqualTheRowFunctionRowByRow) {
  CheckPlaneEqualsRows<uint8_t>(imgUpscaleU8, imgUpscaleRowU8, 0, 255, 6, 41);
  CheckPlaneEqualsRows<int16_t>(imgUpscaleU16, imgUpscaleRowU16, -32768, 32767, 7, 43);
}

// The row functions' fast form against their reference loops (PlainRows):
// random sources of the full sample range, every k, spans starting anywhere,
// passing the interpolated part and longer than one piece of cells.
template <typename T, typename Row>
void CheckFastRowEqualsPlain(Row row, int32_t lo, int32_t hi, int32_t maxK, uint32_t seed) {
  Rng rng(seed);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t sw = 1 + int32_t(rng.below(trial % 9 == 0 ? 700 : 40));
    const int32_t sh = 1 + int32_t(rng.below(5));
    const int32_t sp = sw + int32_t(rng.below(3));
    const int32_t k = int32_t(rng.below(uint32_t(maxK + 1)));
    std::vector<T> src(size_t(sp) * sh);
    for (T& v : src) v = T(lo + int32_t(rng.below(uint32_t(hi - lo + 1))));
    const int32_t width = sw << k;
    // The start may lie up to 7 columns past the enlarged width, and the block row below may pass
    // the last source row, so the repeated edges are covered. Equal ends give an empty span.
    const int32_t x0 = int32_t(rng.below(uint32_t(width) + 8));
    const int32_t x1 = x0 + int32_t(rng.below(uint32_t(width) + 16));
    const int32_t blockRow = int32_t(rng.below(uint32_t(sh + 2)));
    const int32_t fracY = int32_t(rng.below(1u << k));
    // Eight elements beyond x1 hold the value 7 in both buffers, so a fast loop that stores past
    // its span is caught.
    std::vector<T> got(size_t(x1) + 8, T(7)), want(got);
    row(got.data(), x0, x1, blockRow, fracY, src.data(), sw, sh, sp, k);
    {
      vtrtest::PlainRows plain;
      row(want.data(), x0, x1, blockRow, fracY, src.data(), sw, sh, sp, k);
    }
    ASSERT_EQ(got, want) << "trial " << trial << " k " << k << " x0 " << x0 << " x1 " << x1;
  }
}

TEST(Upscale, FastRowsEqualTheReferenceLoops) {
  CheckFastRowEqualsPlain<uint8_t>(imgUpscaleRowU8, 0, 255, 11, 51);
  CheckFastRowEqualsPlain<int16_t>(imgUpscaleRowU16, -32768, 32767, 7, 53);
}

TEST(Upscale, LargestShiftsStayExact) {
  // k = 11 for 8 bits on a 2 x 2 source: interpolation sums near 2^30.
  const std::vector<uint8_t> src = {255, 0, 255, 255};
  std::vector<uint8_t> row(4096, 1);
  // First and last row of each of the two blocks. With two source rows, block 0 shows only row 0
  // and block 1 only row 1. The full weight is 2^22, so a sample of 255 sums to 255 x 2^22 =
  // 1,069,547,520.
  for (int y : {0, 2047, 2048, 4095}) {
    const int br = y >> 11;
    imgUpscaleRowU8(row.data(), 0, 4096, br, y - (br << 11), src.data(), 2, 2, 2, 11);
    // The row is passed after the call has overwritten it. This cannot affect the reference, since
    // the span covers all 4096 columns and starts at 0, so no old sample is used.
    std::vector<int64_t> want = RefRow(src, 2, 2, 2, 11, y, 0, 4096, row);
    for (int x = 0; x < 4096; ++x) ASSERT_EQ(row[x], want[x]) << x << "," << y;
  }
}

TEST(Upscale, SevenByFiveByFour) {
  const int sw = 7, sh = 5;
  std::vector<uint8_t> src(sw * sh);
  vtrtest::FillRandom(src.data(), src.size(), 11);
  std::vector<uint8_t> dst(28 * 20, 0);
  ASSERT_EQ(imgUpscaleU8(dst.data(), 28, 20, 28, src.data(), sw, sh, sw, nullptr, 2), HDR_OK);
  auto row = [&](int y) {
    return std::vector<uint8_t>(dst.begin() + y * 28, dst.begin() + y * 28 + 28);
  };
  // Horizontally interpolated source row r: column x = 4j + fx.
  auto interp = [&](int r) {
    std::vector<uint8_t> v(28);
    for (int x = 0; x < 24; ++x) {
      int j = x >> 2, fx = x & 3;
      // The weights add up to 4, hence the shift by 2. The samples are not negative, so the shift
      // rounds down just as the reference does.
      v[x] = uint8_t(((4 - fx) * src[r * sw + j] + fx * src[r * sw + j + 1]) >> 2);
    }
    for (int x = 24; x < 28; ++x) v[x] = v[23];
    return v;
  };
  for (int y = 0; y < 4; ++y) EXPECT_EQ(row(y), interp(0)) << y;
  for (int y = 16; y < 20; ++y) EXPECT_EQ(row(y), interp(4)) << y;
  // Rows 4 and 8 have a vertical fraction of 0, so they show the upper row of their pair alone:
  // source row 0 for block 1 and source row 1 for block 2.
  EXPECT_EQ(row(4), interp(0));
  EXPECT_EQ(row(8), interp(1));
  for (int y = 0; y < 20; ++y) {
    for (int x = 24; x < 28; ++x) ASSERT_EQ(dst[y * 28 + x], dst[y * 28 + 23]);
  }
  // Column 4j of an interpolated row is source column j.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(dst[8 * 28 + 4 * j], src[1 * sw + j]);
}

TEST(Upscale, SixteenBitRowRoundsTowardMinusInfinity) {
  const int16_t src[3] = {-3, -2, 5};
  int16_t row[6] = {99, 99, 99, 99, 99, 99};
  imgUpscaleRowU16(row, 0, 6, 0, 0, src, 3, 1, 3, 1);
  // Column 1 is (-3 - 2) / 2 = -2.5, which goes down to -3 where truncation would give -2. Column
  // 3 is (-2 + 5) / 2 = 1.5, which goes to 1. Columns 4 and 5 repeat column 3, so the last source
  // sample, 5, never appears.
  const int16_t want[6] = {-3, -3, -2, 1, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(row[i], want[i]) << i;
}

TEST(Upscale, RectangleBeyondTheInterpolatedSpanRepeatsWhatIsThere) {
  const int sw = 8, sh = 6;
  std::vector<uint8_t> src(sw * sh, 50);
  std::vector<uint8_t> dst(32 * 24);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 32; ++x) dst[y * 32 + x] = uint8_t(x + y);
  }
  // The interpolated part ends at column (8 - 1) x 4 = 28. Both columns of the rectangle lie
  // beyond it, so they take the old value of column 29, and the source's 50 shows up nowhere.
  const ImgRect rect{30, 0, 32, 24};
  ASSERT_EQ(imgUpscaleU8(dst.data(), 32, 24, 32, src.data(), sw, sh, sw, &rect, 2), HDR_OK);
  for (int y = 0; y < 24; ++y) {
    EXPECT_EQ(dst[y * 32 + 29], uint8_t(29 + y));
    EXPECT_EQ(dst[y * 32 + 30], uint8_t(29 + y));
    EXPECT_EQ(dst[y * 32 + 31], uint8_t(29 + y));
  }
}

TEST(Upscale, ZeroShiftCopiesTheSource) {
  std::vector<uint8_t> src(6 * 4);
  vtrtest::FillRandom(src.data(), src.size(), 5);
  std::vector<uint8_t> dst(6 * 4, 0);
  const ImgRect rect{1, 1, 5, 3};
  ASSERT_EQ(imgUpscaleU8(dst.data(), 6, 4, 6, src.data(), 6, 4, 6, &rect, 0), HDR_OK);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(dst[y * 6 + x], inside ? src[y * 6 + x] : 0) << x << "," << y;
    }
  }
  // A row or columns beyond the source are held inside it.
  uint8_t row[8] = {};
  // Block row 9 is held at the last source row, 3, and columns 6 and 7 at column 5.
  imgUpscaleRowU8(row, 0, 8, 9, 0, src.data(), 6, 4, 6, 0);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], src[3 * 6 + std::min(x, 5)]) << x;
}

TEST(Upscale, OneSampleWideSourceInterpolatesDown) {
  const uint8_t src[3] = {0, 100, 200};
  uint8_t dst[4 * 12];
  ASSERT_EQ(imgUpscaleU8(dst, 4, 12, 4, src, 1, 3, 1, nullptr, 2), HDR_OK);
  // Rows 4 to 7 run from source row 0 to row 1.
  for (int y = 4; y < 8; ++y) {
    // Row 5 is (3 x 0 + 1 x 100) / 4 = 25. With a single source column nothing is interpolated
    // across, so all four columns carry the same value.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y * 4 + x], 25 * (y - 4)) << x << "," << y;
  }
}

TEST(Upscale, BadArgumentsWriteNothing) {
  const uint8_t src[4] = {1, 2, 3, 4};
  std::vector<uint8_t> dst(16, 77);
  EXPECT_EQ(imgUpscaleU8(nullptr, 4, 4, 4, src, 2, 2, 2, nullptr, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, nullptr, 2, 2, 2, nullptr, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, src, 0, 2, 2, nullptr, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, src, 2, 2, 1, nullptr, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, src, 2, 2, 2, nullptr, -1), HDR_ERR_PARAM);
  // The largest shift is 11 for 8-bit samples and 7 for 16-bit ones, so 12 here and 8 below are
  // the first values refused.
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, src, 2, 2, 2, nullptr, 12), HDR_ERR_PARAM);
  const int16_t s16[4] = {1, 2, 3, 4};
  std::vector<int16_t> d16(16, 77);
  EXPECT_EQ(imgUpscaleU16(d16.data(), 4, 4, 4, s16, 2, 2, 2, nullptr, 8), HDR_ERR_PARAM);
  // A destination pitch below its width (zero, short or negative) would
  // overlap the rows and run past a plane of pitch x height samples.
  for (int32_t pitch : {0, 3, -4}) {
    EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, pitch, src, 2, 2, 2, nullptr, 1), HDR_ERR_PARAM);
    EXPECT_EQ(imgUpscaleU16(d16.data(), 4, 4, pitch, s16, 2, 2, 2, nullptr, 1), HDR_ERR_PARAM);
  }
  // A rectangle that is empty, or lies wholly outside the destination, is not an error: the call
  // returns HDR_OK and writes nothing.
  const ImgRect outside{10, 10, 20, 20};
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, src, 2, 2, 2, &outside, 1), HDR_OK);
  const ImgRect empty{2, 3, 2, 4};
  EXPECT_EQ(imgUpscaleU8(dst.data(), 4, 4, 4, src, 2, 2, 2, &empty, 1), HDR_OK);
  // The calls to the row functions check no status, so a reversed span or a shift of 8 for 16 bits
  // shows only in the samples, which must all still be 77 below.
  imgUpscaleRowU8(dst.data(), 3, 1, 0, 0, src, 2, 2, 2, 1);
  imgUpscaleRowU16(d16.data(), 0, 4, 0, 0, s16, 2, 2, 2, 8);
  for (uint8_t v : dst) EXPECT_EQ(v, 77);
  for (int16_t v : d16) EXPECT_EQ(v, 77);
}

}  // namespace
