// Two-pass guided filter: exact agreement with direct window sums reflected
// at the rectangle, the coefficient entry against applying its planes, the
// documented edge cases and failures.
#include "image/filter_guided.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/corvex_test.h"
#include "support/memory.h"
#include "support/random.h"
#include "failing_starter.h"
#include "test_image.h"

namespace {

using vtrtest::Rng;
using vtrtest::TestImage;
using vtrtest::TestPool;

// Mirror at the rectangle's edges without repeating the edge sample, as often
// as it takes to land inside.
int32_t Mirror(int32_t i, int32_t lo, int32_t hi) {
  // A single sample has nothing to reflect onto: with lo 5 and hi 6, i = 4 would go to 6, then
  // back to 4, and the loop would not end. Wider spans settle; with lo 2 and hi 5, -1 becomes 5
  // and then 3.
  if (hi - lo == 1) return lo;
  while (i < lo || i >= hi) i = i < lo ? 2 * lo - i : 2 * (hi - 1) - i;
  return i;
}

// Both means are fixed point, 1/1024 for a and 1/16 of a grey level for b, and are kept before any
// cut to 16 bits. The tests derive the expected coefficient planes from them through Bits16.
struct Reference {
  std::vector<int64_t> mA, mB;  // window means of a and b, row-major over the image
  // Filtered samples are clamped to 0..255, so -1 cannot be mistaken for a result; the tests use
  // it to tell inside from outside.
  std::vector<int64_t> out;     // filtered samples (-1 outside the rectangle)
};

// Direct evaluation: pass 1 over every reflected window, pass 2 likewise.
Reference Evaluate(const TestImage& guide, const TestImage& input, const ImgRect& rc, int32_t r,
                   double eps) {
  const int32_t w = input.get()->width, h = input.get()->height;
  // Counts taps, not distinct samples: radius 2 gives 25 even on a 1x1 image, where the same
  // sample is met 25 times.
  const int64_t n = (2 * int64_t(r) + 1) * (2 * int64_t(r) + 1);
  std::vector<int64_t> a(size_t(w) * size_t(h)), b(a.size());
  for (int32_t y = rc.top; y < rc.bottom; ++y) {
    for (int32_t x = rc.left; x < rc.right; ++x) {
      // The four sums are exact integers, so rounding first enters when they are scaled to doubles
      // below.
      int64_t sI = 0, sp = 0, sIp = 0, sII = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
          // Reflection is at the rectangle, not at the image border, so samples outside the
          // rectangle have no influence on the result.
          const int32_t xx = Mirror(x + dx, rc.left, rc.right), yy = Mirror(y + dy, rc.top, rc.bottom);
          const int64_t I = guide.at(0, xx, yy), p = input.at(0, xx, yy);
          sI += I;
          sp += p;
          sIp += I * p;
          sII += I * I;
        }
      }
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      // A window whose input is entirely 0 or entirely 255 skips the floating-point path. The
      // slope is 0 and b is exactly 0 or 16 * 255 = 4080, with no rounding that truncation could
      // turn into 4079.
      if (sp <= 0 || sp >= 255 * n) {
        a[i] = 0;
        b[i] = 16 * sp / n;
        continue;
      }
      // The order of these operations matters. The tests compare for equality after truncation, so
      // dividing by n instead of multiplying by its reciprocal could move a coefficient by one
      // unit.
      const double k = 1.0 / double(n);
      const double mI = double(sI) * k, mp = double(sp) * k;
      const double var = double(sII) * k - mI * mI, cov = double(sIp) * k - mI * mp;
      double A = cov / (var + eps);
      // Zero covariance over zero variance with eps 0 is 0/0. A NaN would fail both range
      // comparisons below and reach the integer conversion, which has no defined result for it.
      if (std::isnan(A)) A = 0;
      // B is computed from the slope before it is limited, so a and b saturate independently of
      // each other.
      const double B = mp - mI * A;
      // The limit of 32 corresponds to 32 * 1024 = 32768, and 4096 grey levels to 4096 * 16 =
      // 65536. In between, the cast truncates toward zero: a slope of 0.3 becomes 307 and -0.3
      // becomes -307.
      a[i] = A > 32.0 ? 32768 : (A < -32.0 ? -32768 : int64_t(A * 1024));
      b[i] = B > 4096.0 ? 65536 : (B < -4096.0 ? -65536 : int64_t(B * 16));
    }
  }
  Reference ref;
  ref.mA.assign(a.size(), 0);
  ref.mB.assign(a.size(), 0);
  ref.out.assign(a.size(), -1);
  // The second pass needs a loop of its own, because each mean reads coefficients of pixels that
  // lie later in the scan.
  for (int32_t y = rc.top; y < rc.bottom; ++y) {
    for (int32_t x = rc.left; x < rc.right; ++x) {
      int64_t sa = 0, sb = 0;
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r; dx <= r; ++dx) {
          // The same reflection keeps the reads within the rectangle, the region for which pass 1
          // has filled a and b.
          const size_t j = size_t(Mirror(y + dy, rc.top, rc.bottom)) * size_t(w) +
                           size_t(Mirror(x + dx, rc.left, rc.right));
          sa += a[j];
          sb += b[j];
        }
      }
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      // Integer division truncates toward zero, so a sum of -10 over 9 taps gives -1, not -2.
      ref.mA[i] = sa / n;
      ref.mB[i] = sb / n;
      // Multiplying by 64 lifts b from sixteenths to the 1/1024 scale of a. With mA 512, guide 100
      // and mB 800, the sum is 51200 + 51200, and the shift gives 100, which is 0.5 * 100 + 50.
      // The shift rounds down, and the next line clamps what falls outside 0..255.
      const int64_t t = (ref.mA[i] * guide.at(0, x, y) + ref.mB[i] * 64) >> 10;
      ref.out[i] = t < 0 ? 0 : (t > 255 ? 255 : t);
    }
  }
  return ref;
}

// Saturates to the signed 16-bit range and returns the two's complement bits: 32768 becomes 32767,
// and -32768 becomes 0x8000.
uint16_t Bits16(int64_t v) { return uint16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Fills guide and input with one of several characters of test data.
void FillCase(Rng& rng, const TestImage& guide, const TestImage& input) {
  // The guide is noise, a wrapping ramp or two levels. The input is noise, mostly 255 with zeros,
  // the inverted guide, or noise beside a strip of 255.
  const uint32_t gs = rng.below(3), is = rng.below(4);
  guide.fill(0, [&](int32_t x, int32_t y) {
    return uint8_t(gs == 0 ? rng.below(256) : (gs == 1 ? (x * 29 + y * 13) & 255 : (rng.below(2) ? 190 : 40)));
  });
  // The guide must be filled before this, since case 2 reads it back. The strip in the default
  // case is four columns wide, so with small radii some windows hold nothing but 255 and take the
  // flat path of Evaluate.
  input.fill(0, [&](int32_t x, int32_t y) {
    switch (is) {
      case 0: return uint8_t(rng.below(256));
      case 1: return uint8_t(rng.below(3) ? 255 : 0);
      case 2: return uint8_t(255 - guide.at(0, x, y));
      default: return uint8_t(x < 4 ? 255 : rng.below(256));
    }
  });
}

// Prefill for the output planes. After a call, samples that must not be written are expected to
// hold it still.
constexpr uint8_t kSentinel = 0x5A;
constexpr uint16_t kSentinel16 = 0xCAFE;

// Each shape runs four times with fresh data, and both entry points are held against one Evaluate
// result, so the filtered image and the coefficient planes are checked on the same input.
TEST(GuidedFilter, EqualsDirectWindowSums) {
  TestPool pool;
  Rng rng(21);
  struct {
    int32_t w, h, r;
    ImgRect rect;  // right == 0: whole image
  } shapes[] = {
      {12, 10, 1, {}}, {9, 23, 2, {}}, {16, 5, 1, {}},  {7, 7, 0, {}},
      {15, 18, 3, {2, 3, 13, 16}},     {14, 12, 2, {1, 1, 12, 6}},   // fewer than 8 rows
      {10, 10, 4, {0, 0, 10, 10}},     {11, 9, 5, {1, 2, 4, 8}},      // radius beyond the rectangle
      {6, 6, 3, {2, 2, 3, 6}},         {5, 40, 2, {0, 3, 5, 37}},
      {4, 3, 9, {}},                   {1, 1, 2, {}},                 // radius beyond the plane
  };
  for (const auto& s : shapes) {
    for (int rep = 0; rep < 4; ++rep) {
      TestImage guide(pool.mem(), s.w, s.h, IMG_FMT_GRAY8), input(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
      TestImage out(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
      FillCase(rng, guide, input);
      out.fill(0, [](int32_t, int32_t) { return kSentinel; });
      // Takes whole values from 0 to 4; 0 is included because it leaves the variance alone in the
      // denominator.
      const double eps = double(rng.below(5));
      // A null rectangle must act like one that covers the image, so rc spells that rectangle out
      // for Evaluate.
      const ImgRect* rect = s.rect.right == 0 ? nullptr : &s.rect;
      const ImgRect rc = rect != nullptr ? *rect : ImgRect{0, 0, s.w, s.h};
      SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " r" << s.r << " eps " << eps);
      const Reference ref = Evaluate(guide, input, rc, s.r, eps);
      ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), s.r, rect, out.get(), eps), HDR_OK);
      // The coefficient planes are packed, s.w entries to a row, and are indexed by image position
      // even when a smaller rectangle is filtered.
      std::vector<uint16_t> meanA(size_t(s.w) * size_t(s.h), kSentinel16), meanB(meanA);
      ASSERT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), input.get(), s.r, rect, meanA.data(),
                                meanB.data(), eps),
                HDR_OK);
      for (int32_t y = 0; y < s.h; ++y) {
        for (int32_t x = 0; x < s.w; ++x) {
          const size_t i = size_t(y) * size_t(s.w) + size_t(x);
          const bool inside = ref.out[i] >= 0;
          ASSERT_EQ(out.at(0, x, y), inside ? ref.out[i] : kSentinel) << x << "," << y;
          ASSERT_EQ(meanA[i], inside ? Bits16(ref.mA[i]) : kSentinel16) << x << "," << y;
          // Halving takes b from sixteenths to eighths of a grey level, so its limits of -65536
          // and 65536 become -32768 and 32768, and Bits16 has to trim the upper one by just 1.
          ASSERT_EQ(meanB[i], inside ? Bits16(ref.mB[i] >> 1) : kSentinel16) << x << "," << y;
          if (!inside) continue;
          // Applying the coefficients by hand: meanB drops the low bit of mB,
          // so the rounded form lands within one grey level of the output.
          const int64_t byHand = (int64_t(int16_t(meanA[i])) * guide.at(0, x, y) +
                                  128 * int64_t(int16_t(meanB[i])) + 512) >> 10;
          // In the sum above, 128 brings eighths to 1/1024 and 512 rounds to nearest. An mB of 801
          // is stored as 400, and 400 * 128 = 51200 falls 64 short of 801 * 64, a sixteenth of a
          // grey level.
          const int64_t clamped = byHand < 0 ? 0 : (byHand > 255 ? 255 : byHand);
          ASSERT_LE(std::abs(clamped - int64_t(out.at(0, x, y))), 1) << x << "," << y;
        }
      }
    }
  }
  // The images live inside the loop body and are gone by now, so the pool must be back at zero.
  EXPECT_EQ(pool.live(), 0);
}

// Windows that fold over the rectangle many times: every sample is weighted by
// how often the reflected taps meet it, which must give the direct sums.
TEST(GuidedFilter, RadiiManyTimesTheRectangleEqualDirectWindowSums) {
  TestPool pool;
  Rng rng(33);
  struct {
    int32_t w, h, r;
    ImgRect rect;
  } shapes[] = {
      {3, 5, 23, {0, 0, 3, 5}},  {9, 4, 17, {1, 1, 8, 3}},  {5, 5, 12, {2, 0, 3, 5}},
      {1, 6, 40, {0, 0, 1, 6}},  {6, 2, 31, {0, 0, 6, 2}},  {7, 9, 9, {3, 2, 5, 9}},
  };
  for (const auto& s : shapes) {
    TestImage guide(pool.mem(), s.w, s.h, IMG_FMT_GRAY8), input(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
    TestImage out(pool.mem(), s.w, s.h, IMG_FMT_GRAY8);
    FillCase(rng, guide, input);
    const double eps = double(rng.below(4));
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " r" << s.r);
    // In a rectangle 3 wide the reflection repeats every 4 steps and meets the middle column
    // twice, the outer ones once. Radius 23 has 47 taps across, 11 full periods and 3 more, so the
    // weights are uneven.
    const Reference ref = Evaluate(guide, input, s.rect, s.r, eps);
    ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), s.r, &s.rect, out.get(), eps), HDR_OK);
    std::vector<uint16_t> meanA(size_t(s.w) * size_t(s.h), kSentinel16), meanB(meanA);
    ASSERT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), input.get(), s.r, &s.rect, meanA.data(),
                              meanB.data(), eps),
              HDR_OK);
    // Only the rectangle is compared, because the output image was not prefilled in this test.
    for (int32_t y = s.rect.top; y < s.rect.bottom; ++y) {
      for (int32_t x = s.rect.left; x < s.rect.right; ++x) {
        const size_t i = size_t(y) * size_t(s.w) + size_t(x);
        ASSERT_EQ(out.at(0, x, y), ref.out[i]) << x << "," << y;
        ASSERT_EQ(meanA[i], Bits16(ref.mA[i])) << x << "," << y;
        ASSERT_EQ(meanB[i], Bits16(ref.mB[i] >> 1)) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

// The largest radius on a small plane costs what the plane costs. The window
// then holds (2 x 65535 + 1)^2 taps: a flat input at 0 or 255 keeps its level
// only if every tap is counted exactly once.
TEST(GuidedFilter, LargestRadiusCountsEveryTapOfTheFoldedWindow) {
  TestPool pool;
  Rng rng(65535);
  TestImage guide(pool.mem(), 8, 8, IMG_FMT_GRAY8), input(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  TestImage out(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  guide.fill(0, [&](int32_t, int32_t) { return uint8_t(rng.below(256)); });
  std::vector<uint16_t> meanA(64), meanB(64);
  // The images stay alive to the end of the test, so leaks are measured against this count and not
  // against zero.
  const int64_t live = pool.live();
  for (uint8_t level : {uint8_t(0), uint8_t(255)}) {
    input.fill(0, [&](int32_t, int32_t) { return level; });
    // Evaluate is of no use here, as it would visit about 17 billion taps per sample in each pass.
    // Flat input has results that are known without it.
    ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), kFltGuidedMaxRadius, nullptr,
                        out.get(), 2.0),
              HDR_OK);
    ASSERT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), input.get(), kFltGuidedMaxRadius, nullptr,
                              meanA.data(), meanB.data(), 2.0),
              HDR_OK);
    for (int32_t i = 0; i < 64; ++i) {
      ASSERT_EQ(out.at(0, i % 8, i / 8), level);
      ASSERT_EQ(meanA[size_t(i)], 0);
      // A flat 255 gives b = 255 * 16 = 4080, stored halved as 2040, with slope 0.
      ASSERT_EQ(meanB[size_t(i)], level == 0 ? 0 : 2040);
    }
  }
  EXPECT_EQ(pool.live(), live);
}

// The steps share their images and depend on their order: the random input set after the flat
// levels serves the rest of the test, and the guide is flattened only after copy has been taken
// from it.
TEST(GuidedFilter, DocumentedEdgeCases) {
  TestPool pool;
  Rng rng(2);
  TestImage guide(pool.mem(), 13, 11, IMG_FMT_GRAY8), input(pool.mem(), 13, 11, IMG_FMT_GRAY8);
  TestImage out(pool.mem(), 13, 11, IMG_FMT_GRAY8);
  guide.fill(0, [&](int32_t, int32_t) { return uint8_t(rng.below(256)); });
  std::vector<uint16_t> meanA(13 * 11), meanB(meanA);
  for (uint8_t level : {uint8_t(0), uint8_t(255)}) {
    input.fill(0, [&](int32_t, int32_t) { return level; });
    ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), 3, nullptr, out.get(), 4.0), HDR_OK);
    ASSERT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), input.get(), 3, nullptr, meanA.data(),
                              meanB.data(), 4.0),
              HDR_OK);
    for (int32_t y = 0; y < 11; ++y) {
      for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(out.at(0, x, y), level);
    }
    for (size_t i = 0; i < meanA.size(); ++i) {
      ASSERT_EQ(meanA[i], 0);
      ASSERT_EQ(meanB[i], level == 0 ? 0 : 2040);
    }
  }
  // Radius 0 gives the input back.
  input.fill(0, [&](int32_t, int32_t) { return uint8_t(rng.below(256)); });
  // A window of one sample has no variance, so the slope is 0 and b is 16 times the sample. For 37
  // that is 592, and 592 * 64 >> 10 is 37 again.
  ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), 0, nullptr, out.get(), 1.0), HDR_OK);
  for (int32_t y = 0; y < 11; ++y) {
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(out.at(0, x, y), input.at(0, x, y));
  }
  // The guide and the output may share a plane.
  TestImage copy(pool.mem(), 13, 11, IMG_FMT_GRAY8);
  copy.fill(0, [&](int32_t x, int32_t y) { return guide.at(0, x, y); });
  // The reference has to be computed before the call, which overwrites the guide held in copy.
  const Reference ref = Evaluate(copy, input, ImgRect{0, 0, 13, 11}, 2, 2.0);
  ASSERT_EQ(fltGuided(pool.mem(), copy.get(), input.get(), 2, nullptr, copy.get(), 2.0), HDR_OK);
  for (int32_t y = 0; y < 11; ++y) {
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(copy.at(0, x, y), ref.out[size_t(y) * 13 + size_t(x)]);
  }
  // A flat guide with eps 0: the slope is taken as 0 and the output is the
  // mean of the input window, without NaN.
  guide.fill(0, [](int32_t, int32_t) { return uint8_t(50); });
  const Reference flat = Evaluate(guide, input, ImgRect{0, 0, 13, 11}, 2, 0.0);
  ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), 2, nullptr, out.get(), 0.0), HDR_OK);
  for (int32_t y = 0; y < 11; ++y) {
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(out.at(0, x, y), flat.out[size_t(y) * 13 + size_t(x)]);
  }
}

// Slopes beyond 32 everywhere: a saturates, and the stored mean keeps the top
// of the signed range instead of wrapping to -32768.
TEST(GuidedFilter, SaturatedCoefficientsDoNotWrap) {
  TestPool pool;
  TestImage guide(pool.mem(), 8, 8, IMG_FMT_GRAY8), input(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  // The input equals 255 * (guide - 100), so each window has slope 255 and offset -25500, both far
  // past their limits. Reflection keeps the parity of x + y, so border windows mix the two levels
  // as inner ones do.
  guide.fill(0, [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 101 : 100); });
  input.fill(0, [](int32_t x, int32_t y) { return uint8_t((x + y) % 2 ? 255 : 0); });
  std::vector<uint16_t> meanA(64), meanB(64);
  // Eps must be 0 here. A window of 9 taps splits 4 to 5 and has variance 20/81, so an eps of 2
  // would pull the slope down to about 28, below the limit of 32.
  ASSERT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), input.get(), 1, nullptr, meanA.data(),
                            meanB.data(), 0.0),
            HDR_OK);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(meanA[i], 32767);
    EXPECT_EQ(meanB[i], 0x8000);  // b far below -4096 grey levels: -65536 >> 1
  }
}

TEST(GuidedFilter, SharedInputAndOutputAreRefusedBeforeAllocating) {
  TestPool pool;
  TestImage img(pool.mem(), 8, 8, IMG_FMT_GRAY8), guide(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  img.fill(0, [](int32_t x, int32_t) { return uint8_t(x * 10); });
  guide.fill(0, [](int32_t, int32_t y) { return uint8_t(y * 10); });
  // Read after the images exist, so that a difference can come only from the refused call.
  const int64_t before = CvxTestAllocCount();
  EXPECT_EQ(fltGuided(pool.mem(), guide.get(), img.get(), 2, nullptr, img.get(), 2.0), HDR_ERR_PARAM);
  EXPECT_EQ(CvxTestAllocCount(), before);
  for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(img.at(0, x, 3), x * 10);
  // One row too many for a plane of 8 rows.
  const ImgRect outside{0, 0, 8, 9};
  TestImage small(pool.mem(), 8, 7, IMG_FMT_GRAY8), out(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  // A valid plane for the other coefficient argument, so that the null pointer is the one thing
  // wrong in the last call.
  std::vector<uint16_t> plane(64);
  EXPECT_EQ(fltGuided(pool.mem(), nullptr, img.get(), 2, nullptr, out.get(), 2.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuided(pool.mem(), small.get(), img.get(), 2, nullptr, out.get(), 2.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuided(pool.mem(), guide.get(), img.get(), 2, nullptr, small.get(), 2.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuided(pool.mem(), guide.get(), img.get(), -1, nullptr, out.get(), 2.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuided(pool.mem(), guide.get(), img.get(), INT32_MAX, nullptr, out.get(), 2.0),
            HDR_ERR_PARAM);
  EXPECT_EQ(fltGuided(pool.mem(), guide.get(), img.get(), 2, &outside, out.get(), 2.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), img.get(), 2, nullptr, nullptr, plane.data(), 2.0),
            HDR_ERR_PARAM);
}

TEST(GuidedFilter, AThreadThatCannotStartIsReportedInEitherPass) {
  TestPool pool;
  Rng rng(9);
  TestImage guide(pool.mem(), 10, 16, IMG_FMT_GRAY8), input(pool.mem(), 10, 16, IMG_FMT_GRAY8);
  TestImage out(pool.mem(), 10, 16, IMG_FMT_GRAY8);
  FillCase(rng, guide, input);
  const Reference ref = Evaluate(guide, input, ImgRect{0, 0, 10, 16}, 2, 2.0);
  const int64_t live = pool.live();
  // The 16 rows are split into 8 bands, each with a thread start per pass. Three starts therefore
  // fail within pass 1, while 8 + 2 complete it and fail at the third band of pass 2.
  for (int startsBeforeFailure : {3, 8 + 2}) {
    out.fill(0, [](int32_t, int32_t) { return kSentinel; });
    int32_t rc;
    {
      // Confined to this block, so the failure covers the one call and has ended before the
      // checks.
      vtrtest::FailThreadStartsAfter fail(startsBeforeFailure);
      rc = fltGuided(pool.mem(), guide.get(), input.get(), 2, nullptr, out.get(), 2.0);
    }
    EXPECT_EQ(rc, HDR_ERR_THREAD);
    EXPECT_EQ(pool.live(), live);
    // Failing in pass 1 writes nothing; in pass 2 the two bands that ran
    // (two rows each) have written their rows.
    const int32_t written = startsBeforeFailure > 8 ? 4 : 0;
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 10; ++x) {
        // The rows that were written must match the full reference, because pass 1 had finished
        // for the whole image before pass 2 began.
        EXPECT_EQ(out.at(0, x, y), y < written ? ref.out[size_t(y) * 10 + size_t(x)] : kSentinel);
      }
    }
  }
}

TEST(GuidedFilter, AllocationFailureWritesNothingAndLeaksNothing) {
  // The images have a pool of their own, so the injected failures hit the filter's allocations and
  // not the test's.
  TestPool images;
  Rng rng(12);
  TestImage guide(images.mem(), 9, 9, IMG_FMT_GRAY8), input(images.mem(), 9, 9, IMG_FMT_GRAY8);
  TestImage out(images.mem(), 9, 9, IMG_FMT_GRAY8);
  FillCase(rng, guide, input);
  std::vector<uint16_t> meanA(81, kSentinel16), meanB(81, kSentinel16);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        // Refilled on each run, since an earlier run may have passed fltGuided and failed only in
        // the coefficient call. The coefficient planes need no refill, as a failed run must leave
        // them untouched.
        out.fill(0, [](int32_t, int32_t) { return kSentinel; });
        int32_t rc = fltGuided(mem, guide.get(), input.get(), 2, nullptr, out.get(), 4.0);
        if (rc != HDR_OK) {
          for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(out.at(0, x, y), kSentinel);
          }
          return rc;
        }
        rc = fltGuidedCoeffs(mem, guide.get(), input.get(), 2, nullptr, meanA.data(), meanB.data(), 4.0);
        if (rc != HDR_OK) {
          for (uint16_t v : meanA) EXPECT_EQ(v, kSentinel16);
        }
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      });
}

}  // namespace
