// Banded guided filter: exact agreement with a brute-force evaluation of the
// band model for many sizes, radii, rectangles and band heights; in place
// equals out of place; the documented edge cases; failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/filter_guided.h"
#include "support/memory.h"
#include "support/fast_rows.h"
#include "support/random.h"
#include "failing_starter.h"
#include "test_image.h"

namespace {

using vtrtest::Rng;
using vtrtest::TestImage;
using vtrtest::TestPool;

// Tests the banded guided filter entry points by comparing their output with a slow evaluation
// that walks every window in full. MakePlanes draws a guide and an input, Reference computes the
// expected samples through BandHeights and Fit, Call runs one entry on the same data, and
// ExpectMatches compares the two sample by sample. Samples outside the filtered rectangle carry a
// marker in both results, so stray writes show up as mismatches. Further tests cover in-place use,
// bad arguments, threads that cannot start, failed allocations and hashes that must be the same on
// every target. Kind selects the entry under test, and with it the input range, the precision of
// the fit and the way eps is passed.
enum Kind { kU8, kU16, kPair };

// A guide and an input of W x H samples, row-major without padding.
struct Planes {
  int32_t w, h;
  std::vector<uint8_t> guide;
  // Wide enough for 8-bit and 16-bit samples alike, so one struct serves every Kind and the sums
  // in Reference need no casts.
  std::vector<int64_t> input;
};

// What one call should produce: per sample of the rectangle the output (or
// meanA's 16 bits), and meanB64 for the coefficient entry.
struct Expected {
  // A value of -1 marks a sample outside the rectangle. Real results cannot collide with it, as
  // they are clamped at 0 or stored as unsigned 16 bits.
  std::vector<int64_t> value;
  std::vector<int64_t> b64;
  // Lets a test prove that its random data really reached the lower clamp.
  int negatives = 0;  // outputs below 0 before the clamp
};

// Narrows to 32 bits only after limiting, so a large 64-bit v is cut to hi and does not wrap.
int32_t Clamp(int64_t v, int64_t lo, int64_t hi) { return int32_t(v < lo ? lo : (v > hi ? hi : v)); }

// The fit as written: saturated windows, then means, variance, covariance,
// slope and offset in F, clamps and truncation.
template <typename F>
void Fit(int64_t sI, int64_t sp, int64_t sIp, int64_t sII, int64_t n, F k, F eps, int64_t sat,
         int64_t* a, int64_t* b) {
  // A window that is all zero, or whose mean reaches the saturation level, skips the fit: slope 0
  // and the plain mean in sixteenths. A 16-bit window of 1000s gives b = 16000. This path also
  // bypasses the 65536 limit on b below, so full-scale input can reach 16 x 65535.
  if (sp <= 0 || sp >= sat) {
    *a = 0;
    *b = 16 * sp / n;
    return;
  }
  // Multiplies by the rounded reciprocal k instead of dividing by n. The comparison is exact to
  // the bit, so the order of operations and the type F are part of the expected result;
  // rearranging them can change the truncated coefficients.
  F mI = F(double(sI)) * k, mp = F(double(sp)) * k;
  F var = F(double(sII)) * k - mI * mI;
  F cov = F(double(sIp)) * k - mI * mp;
  F A = cov / (var + eps);
  // A flat guide with eps 0 can give 0 / 0. Slope 0 then leaves B equal to the input mean, and no
  // NaN reaches the integer casts below.
  if (std::isnan(A)) A = 0;
  // The slope is stored in 1/1024 steps and the offset in 1/16 steps, so the limits 32 and 4096
  // become 32768 and 65536. The limits are tested before the casts, which cut toward zero: a
  // scaled slope of -1.5 is stored as -1.
  F B = mp - mI * A;
  *a = A > F(32) ? 32768 : (A < F(-32) ? -32768 : int64_t(A * F(1024)));
  *b = B > F(4096) ? 65536 : (B < F(-4096) ? -65536 : int64_t(B * F(16)));
}

// Band heights: h0 = Rh / 8, h1 = (Rh - h0) / 7, ..., h7 the rest.
std::vector<int32_t> BandHeights(int32_t rh) {
  std::vector<int32_t> hs;
  // Dividing what is left by the number of bands left puts the larger bands at the end. For 13
  // rows the heights are 1, 1, 1, 2, 2, 2, 2, 2; for 5 rows the first three are 0. The last
  // divisor is 1, so the heights add up to rh exactly.
  for (int32_t i = 0; i < 8; ++i) {
    hs.push_back(rh / (8 - i));
    rh -= hs.back();
  }
  return hs;
}

// Brute force over every window of every band of the rectangle.
Expected Reference(const Planes& p, const ImgRect& rc, int32_t r, Kind kind, double eps) {
  const int64_t n = (2 * int64_t(r) + 1) * (2 * int64_t(r) + 1);
  // The saturation level is a window sum: mean 255 for the 8-bit entry, but only 510 for the
  // 16-bit ones, although their samples may go up to 65535.
  const int64_t sat = (kind == kU8 ? 255 : 510) * n;
  const int32_t wr = rc.right - rc.left;
  Expected e;
  e.value.assign(size_t(p.w) * size_t(p.h), -1);
  e.b64.assign(size_t(p.w) * size_t(p.h), -1);
  int32_t y0 = rc.top;
  // Each band is worked out on its own, with its own coefficient arrays. A band of height 0 leaves
  // the arrays empty and all the loops idle.
  for (int32_t bh : BandHeights(rc.bottom - rc.top)) {
    const int32_t y1 = y0 + bh;
    std::vector<int64_t> a(size_t(bh) * size_t(wr)), b(a.size());
    // First pass: one fit per sample of the band. Its windows read the whole plane, including rows
    // of other bands and columns outside the rectangle.
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = rc.left; x < rc.right; ++x) {
        int64_t sI = 0, sp = 0, sIp = 0, sII = 0;
        for (int32_t dy = -r; dy <= r; ++dy) {
          for (int32_t dx = -r; dx <= r; ++dx) {
            // Positions beyond the plane repeat the edge sample, so a window has n entries even
            // when the radius exceeds the plane, and dividing by n stays right. At x = 0 with
            // radius 2, column 0 counts three times.
            const size_t i = size_t(Clamp(y + dy, 0, p.h - 1)) * size_t(p.w) + size_t(Clamp(x + dx, 0, p.w - 1));
            const int64_t I = p.guide[i], q = p.input[i];
            sI += I;
            sp += q;
            sIp += I * q;
            sII += I * I;
          }
        }
        const size_t j = size_t(y - y0) * size_t(wr) + size_t(x - rc.left);
        // The pair entry is modelled in float, the other two in double. The 8-bit entry also drops
        // the fraction of eps, so 4.5 acts as 4.
        if (kind == kPair) {
          Fit<float>(sI, sp, sIp, sII, n, float(1.0 / double(n)), float(eps), sat, &a[j], &b[j]);
        } else {
          Fit<double>(sI, sp, sIp, sII, n, 1.0 / double(n), kind == kU8 ? std::trunc(eps) : eps, sat,
                      &a[j], &b[j]);
        }
      }
    }
    // Second pass: averages the coefficients around each sample. It needs the whole band's a and
    // b, so it cannot be merged into the first pass.
    for (int32_t y = y0; y < y1; ++y) {
      for (int32_t x = rc.left; x < rc.right; ++x) {
        int64_t sa = 0, sb = 0;
        for (int32_t dy = -r; dy <= r; ++dy) {
          for (int32_t dx = -r; dx <= r; ++dx) {
            // Here the window is clamped to the band and the rectangle, not to the plane.
            // Coefficients of a neighbouring band are never used, which is what sets this model
            // apart from a filter run over the rectangle in one piece.
            const size_t j = size_t(Clamp(y + dy, y0, y1 - 1) - y0) * size_t(wr) +
                             size_t(Clamp(x + dx, rc.left, rc.right - 1) - rc.left);
            sa += a[j];
            sb += b[j];
          }
        }
        // Integer division cuts toward zero, also for negative sums: -10 / 9 gives -1, not -2.
        const int64_t mA = sa / n, mB = sb / n;
        const size_t i = size_t(y) * size_t(p.w) + size_t(x);
        // Multiplying mB by 64 brings sixteenths to the 1/1024 scale of mA. With mA = 512, mB =
        // 160 and a guide sample of 100, the sum is 51200 + 10240 = 61440, and the shift gives 60,
        // that is 0.5 x 100 + 10.
        const int64_t t = (mA * p.guide[i] + mB * 64) >> 10;
        if (t < 0) e.negatives++;
        if (kind == kU8) e.value[i] = Clamp(t, 0, 255);
        if (kind == kU16) e.value[i] = Clamp(t, 0, 65535);
        if (kind == kPair) {
          // A mean slope of 32768 does not fit the signed 16-bit range, so it is limited to 32767
          // first. The cast then keeps the bit pattern: -1 is expected as 65535.
          e.value[i] = uint16_t(Clamp(mA, -32768, 32767));
          e.b64[i] = mB * 64;
        }
      }
    }
    y0 = y1;
  }
  return e;
}

// Test data of several characters: noise, binary masks, flat areas, ramps.
Planes MakePlanes(Rng& rng, int32_t w, int32_t h, Kind kind) {
  Planes p{w, h, std::vector<uint8_t>(size_t(w) * size_t(h)), std::vector<int64_t>(size_t(w) * size_t(h))};
  // The styles are drawn before the samples, and the number of draws depends on kind and style.
  // Adding or moving a draw changes all data that later calls take from the same generator.
  const uint32_t guideStyle = rng.below(4), inputStyle = rng.below(5);
  // The usual 16-bit peak of 600 lies just above the saturation mean of 510, so windows fall on
  // both sides of that test. One draw in four uses the full range instead.
  const int64_t top = kind == kU8 ? 255 : (rng.below(4) == 0 ? 65535 : 600);
  const uint8_t flat = uint8_t(rng.below(256));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      switch (guideStyle) {
        case 0: p.guide[i] = uint8_t(rng.below(256)); break;
        case 1: p.guide[i] = flat; break;
        case 2: p.guide[i] = rng.below(2) ? 200 : 30; break;
        // A ramp that wraps at 256, giving smooth runs with sharp jumps between them.
        default: p.guide[i] = uint8_t((x * 37 + y * 11) & 255); break;
      }
      switch (inputStyle) {
        case 0: p.input[i] = rng.below(uint32_t(top + 1)); break;
        case 1: p.input[i] = rng.below(3) ? top : 0; break;
        // The left half is flat at the peak and the rest is noise, so saturated and fitted windows
        // lie side by side. With w = 1 the flat half is empty.
        case 2: p.input[i] = x < w / 2 ? top : int64_t(rng.below(uint32_t(top + 1))); break;
        // Follows the guide linearly, for positive slopes; the default case mirrors it for
        // negative ones. With a peak of 600, a guide sample of 100 gives 235.
        case 3: p.input[i] = p.guide[i] * top / 255; break;
        default: p.input[i] = top - p.guide[i] * top / 255; break;
      }
    }
  }
  return p;
}

// Runs one entry on the planes; out of place unless inPlace. Returns the
// values of every sample (sentinels outside the rectangle).
struct Result {
  int32_t rc;
  // Row-major without padding, like the arrays in Expected, so the same index addresses the same
  // sample in both. The 8-bit path leaves b64 at zero.
  std::vector<int64_t> value, b64;
};

// Outputs are filled with these before a call, and ExpectMatches looks for them outside the
// rectangle. The hashes in SameBitsOnEveryTarget include them, so changing one changes those
// hashes.
constexpr uint8_t kSentinel8 = 0xA5;
constexpr uint16_t kSentinel16 = 0xBEEF;
// Not a multiple of 64, so it cannot be mistaken for a real meanB64 value.
constexpr int32_t kSentinel32 = -777;

Result Call(CvxMemHandle mem, const Planes& p, const ImgRect* rect, int32_t r, Kind kind, double eps,
         bool inPlace, uint32_t guideFormat = IMG_FMT_GRAY8) {
  TestImage guide(mem, p.w, p.h, guideFormat);
  guide.fill(0, [&](int32_t x, int32_t y) { return p.guide[size_t(y) * size_t(p.w) + size_t(x)]; });
  Result run;
  const size_t count = size_t(p.w) * size_t(p.h);
  run.value.resize(count);
  run.b64.resize(count);
  if (kind == kU8) {
    TestImage input(mem, p.w, p.h, IMG_FMT_GRAY8), out(mem, p.w, p.h, IMG_FMT_GRAY8);
    input.fill(0, [&](int32_t x, int32_t y) { return uint8_t(p.input[size_t(y) * size_t(p.w) + size_t(x)]); });
    out.fill(0, [](int32_t, int32_t) { return kSentinel8; });
    // In place, the filter gets the same image as input and output and overwrites its own source.
    TestImage& target = inPlace ? input : out;
    run.rc = fltGuidedBandsU8(mem, guide.get(), input.get(), r, rect, target.get(), eps);
    const ImgRect rc = rect != nullptr ? *rect : ImgRect{0, 0, p.w, p.h};
    // For in-place runs the marker is reported outside the rectangle, so ExpectMatches can treat
    // both modes alike. InPlaceKeepsTheInputOutsideTheRectangle checks the real samples there.
    for (int32_t y = 0; y < p.h; ++y) {
      for (int32_t x = 0; x < p.w; ++x) {
        const bool inside = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
        // In place, samples outside the rectangle keep the input.
        run.value[size_t(y) * size_t(p.w) + size_t(x)] =
            inPlace && !inside ? kSentinel8 : target.at(0, x, y);
      }
    }
    return run;
  }
  // Rows are three samples longer than the image, so code that confuses width and pitch reads the
  // filler value or lands on the wrong sample.
  const int32_t pitch = p.w + 3;
  std::vector<uint16_t> input(size_t(pitch) * size_t(p.h), 0x1234), out(input.size(), kSentinel16);
  std::vector<int32_t> b64(input.size(), kSentinel32);
  for (int32_t y = 0; y < p.h; ++y) {
    for (int32_t x = 0; x < p.w; ++x) input[size_t(y) * size_t(pitch) + size_t(x)] = uint16_t(p.input[size_t(y) * size_t(p.w) + size_t(x)]);
  }
  const ImgRect rc = rect != nullptr ? *rect : ImgRect{0, 0, p.w, p.h};
  if (inPlace) {
    for (int32_t y = 0; y < p.h; ++y) {
      for (int32_t x = 0; x < p.w; ++x) {
        if (!(x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom)) continue;
        out[size_t(y) * size_t(pitch) + size_t(x)] = input[size_t(y) * size_t(pitch) + size_t(x)];
      }
    }
  }
  uint16_t* dst = inPlace ? input.data() : out.data();
  if (kind == kU16) {
    run.rc = fltGuidedBandsU16(mem, guide.get(), input.data(), r, rect, dst, eps, 1, pitch);
  } else {
    // For this entry dst receives meanA instead of filtered samples. Reference narrows eps to
    // float in the same way.
    run.rc = fltGuidedBandsU16Pair(mem, guide.get(), input.data(), r, rect, dst, b64.data(),
                                   float(eps), 1, pitch);
  }
  // Drops the row padding: i counts with the pitch, o without it, so that o lines up with
  // Expected.
  for (int32_t y = 0; y < p.h; ++y) {
    for (int32_t x = 0; x < p.w; ++x) {
      const bool inside = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
      const size_t i = size_t(y) * size_t(pitch) + size_t(x), o = size_t(y) * size_t(p.w) + size_t(x);
      run.value[o] = inPlace && !inside ? kSentinel16 : dst[i];
      run.b64[o] = b64[i];
    }
  }
  return run;
}

void ExpectMatches(const Result& run, const Expected& e, const Planes& p, Kind kind, const char* what) {
  // A failed ASSERT leaves only this helper, not the calling test, so later cases still run.
  ASSERT_EQ(run.rc, HDR_OK) << what;
  for (size_t i = 0; i < run.value.size(); ++i) {
    const int64_t sentinel = kind == kU8 ? kSentinel8 : kSentinel16;
    // Turns the -1 marker into the fill value that Call left in samples the filter must not touch.
    const int64_t want = e.value[i] < 0 ? sentinel : e.value[i];
    ASSERT_EQ(run.value[i], want) << what << " at " << i % size_t(p.w) << "," << i / size_t(p.w);
    if (kind == kPair) {
      ASSERT_EQ(run.b64[i], e.value[i] < 0 ? kSentinel32 : e.b64[i]) << what << " meanB64 at " << i;
    }
  }
}

struct Shape {
  int32_t w, h, r;
  ImgRect rect;  // right == 0: the whole guide (null rectangle)
};

// Sizes that give bands of 0, 1, r + 1 and r + 2 rows, rectangles of fewer
// than 8 rows, narrow rectangles and radii beyond the plane.
const Shape kShapes[] = {
    {9, 8, 1, {}},             // eight bands of one row
    {7, 16, 1, {}},            // two rows a band: r + 1
    {7, 24, 1, {}},            // r + 2
    {6, 24, 2, {}},            // r + 1 with r = 2
    {5, 32, 2, {}},            // r + 2
    {12, 5, 2, {}},            // fewer than 8 rows: empty bands
    {10, 100, 3, {}},          // heights 12, 12, 12, 12, 13, 13, 13, 13
    {11, 13, 0, {}},           // radius 0
    {4, 3, 9, {}},             // radius beyond the plane
    {1, 1, 2, {}},
    {1, 17, 2, {}},
    {17, 1, 3, {}},
    {15, 20, 2, {3, 4, 12, 17}},
    {15, 20, 3, {0, 5, 1, 11}},    // one column
    {15, 20, 2, {7, 2, 9, 19}},    // two columns
    {14, 19, 4, {2, 6, 13, 9}},    // three rows
    {13, 30, 1, {1, 0, 13, 30}},
    {9, 9, 20, {2, 2, 5, 7}},      // radius beyond the rectangle and plane
    {40, 50, 22, {}},              // the largest radius of 16-bit inputs' 32-bit sums
    {40, 46, 23, {}},              // 64-bit sums from here on
    {6, 9, 90, {}},                // the same for 8-bit inputs
    {5, 10, 91, {}},
};

TEST(GuidedBands, EqualsBruteForceForManyShapes) {
  TestPool pool;
  // The seed is constant, so a failure repeats with the same data on each run.
  Rng rng(11);
  // Zero reaches the 0 / 0 case on flat guides; 0.5 and 4.5 show whether the fraction is dropped
  // for 8-bit input and kept for 16-bit input.
  const double epsValues[] = {0.0, 0.5, 1.0, 2.0, 4.0, 4.5};
  int negatives = 0;
  // The large radii straddle the 32-bit limit of a window sum of b. For 8-bit input b is at most
  // 65536: 181 x 181 x 65536 = 2147024896 at radius 90 is below 2^31, while 183 x 183 x 65536 at
  // radius 91 is above it.
  for (const Shape& s : kShapes) {
    for (Kind kind : {kU8, kU16, kPair}) {
      for (int rep = 0; rep < 3; ++rep) {
        const Planes p = MakePlanes(rng, s.w, s.h, kind);
        const double eps = epsValues[rng.below(6)];
        const ImgRect* rect = s.rect.right == 0 ? nullptr : &s.rect;
        const ImgRect rc = rect != nullptr ? *rect : ImgRect{0, 0, s.w, s.h};
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " r" << s.r << " kind " << kind
                                        << " eps " << eps << " rect " << rc.left << "," << rc.top
                                        << "," << rc.right << "," << rc.bottom);
        const Expected e = Reference(p, rc, s.r, kind, eps);
        // Only the 16-bit filter output is counted, since the pair entry returns coefficients and
        // never applies this clamp.
        if (kind == kU16) negatives += e.negatives;
        ExpectMatches(Call(pool.mem(), p, rect, s.r, kind, eps, false), e, p, kind, "separate");
        if (kind != kPair) {
          ExpectMatches(Call(pool.mem(), p, rect, s.r, kind, eps, true), e, p, kind, "in place");
        }
      }
    }
  }
  EXPECT_GT(negatives, 0) << "no case exercised the clamp at 0";
  // The images made inside Call are gone by now, so a block still live here would come from the
  // filter.
  EXPECT_EQ(pool.live(), 0);
}

TEST(GuidedBands, EqualsBruteForceOnRandomShapes) {
  TestPool pool;
  Rng rng(29);
  for (int trial = 0; trial < 60; ++trial) {
    const int32_t w = 1 + int32_t(rng.below(24)), h = 1 + int32_t(rng.below(40));
    const int32_t r = int32_t(rng.below(6));
    ImgRect rc{int32_t(rng.below(uint32_t(w))), int32_t(rng.below(uint32_t(h))), 0, 0};
    // The added 1 and the bound w - left keep the rectangle non-empty and inside the plane. With w
    // = 24 and left = 23, right can only be 24.
    rc.right = rc.left + 1 + int32_t(rng.below(uint32_t(w - rc.left)));
    rc.bottom = rc.top + 1 + int32_t(rng.below(uint32_t(h - rc.top)));
    // Relies on the enumerators of Kind being 0, 1 and 2.
    const Kind kind = Kind(rng.below(3));
    const double eps = double(rng.below(9)) * 0.75;
    const Planes p = MakePlanes(rng, w, h, kind);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    const bool inPlace = trial % 2 == 1 && kind != kPair;
    const Expected e = Reference(p, rc, r, kind, eps);
    ExpectMatches(Call(pool.mem(), p, &rc, r, kind, eps, inPlace), e, p, kind, "random");
    if (trial % 3 == 0) {  // the 64-bit loops that the fast rows replace
      // Must stay alive during the call below. Both runs are held to the same expected values, so
      // the two sets of loops must agree exactly.
      vtrtest::PlainRows plain;
      ExpectMatches(Call(pool.mem(), p, &rc, r, kind, eps, inPlace), e, p, kind, "plain rows");
    }
  }
}

// The guide, the input and the output may all be one plane.
TEST(GuidedBands, GuideInputAndOutputMayBeOnePlane) {
  TestPool pool;
  Rng rng(5);
  Planes p = MakePlanes(rng, 13, 37, kU8);
  for (size_t i = 0; i < p.input.size(); ++i) p.input[i] = p.guide[i];
  // Computed from the copy in p, which the filter cannot overwrite. The bands have four or five
  // rows, and a radius 3 window reads rows that neighbouring bands write, so a match shows that
  // those rows were read before they were replaced.
  const Expected e = Reference(p, ImgRect{0, 0, 13, 37}, 3, kU8, 2.0);
  TestImage img(pool.mem(), 13, 37, IMG_FMT_GRAY8);
  img.fill(0, [&](int32_t x, int32_t y) { return p.guide[size_t(y) * 13 + size_t(x)]; });
  ASSERT_EQ(fltGuidedBandsU8(pool.mem(), img.get(), img.get(), 3, nullptr, img.get(), 2.0), HDR_OK);
  for (int32_t y = 0; y < 37; ++y) {
    for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(img.at(0, x, y), e.value[size_t(y) * 13 + size_t(x)]);
  }
}

// In place with a rectangle: the rectangle gets what a separate output gets,
// every sample outside it (and the row padding) keeps the input.
TEST(GuidedBands, InPlaceKeepsTheInputOutsideTheRectangle) {
  TestPool pool;
  Rng rng(31);
  const int32_t w = 15, h = 21, pitch = w + 3;
  // An inner rectangle, a single full-width row that leaves seven bands empty, and the last column
  // at full height.
  const ImgRect rects[] = {{3, 4, 12, 17}, {0, 9, 15, 10}, {14, 0, 15, 21}};
  for (const ImgRect& rc : rects) {
    SCOPED_TRACE(testing::Message() << rc.left << "," << rc.top << "," << rc.right << "," << rc.bottom);
    const Planes p = MakePlanes(rng, w, h, kU16);
    TestImage guide(pool.mem(), w, h, IMG_FMT_GRAY8);
    guide.fill(0, [&](int32_t x, int32_t y) { return p.guide[size_t(y * w + x)]; });
    auto inside = [&rc](int32_t x, int32_t y) {
      return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
    };
    // 8-bit entry.
    TestImage img(pool.mem(), w, h, IMG_FMT_GRAY8), sep(pool.mem(), w, h, IMG_FMT_GRAY8);
    img.fill(0, [&](int32_t x, int32_t y) { return uint8_t(p.input[size_t(y * w + x)] & 0xFF); });
    // The separate run comes first because the in-place run destroys the input that both need.
    ASSERT_EQ(fltGuidedBandsU8(pool.mem(), guide.get(), img.get(), 3, &rc, sep.get(), 1.0), HDR_OK);
    ASSERT_EQ(fltGuidedBandsU8(pool.mem(), guide.get(), img.get(), 3, &rc, img.get(), 1.0), HDR_OK);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t orig = uint8_t(p.input[size_t(y * w + x)] & 0xFF);
        ASSERT_EQ(img.at(0, x, y), inside(x, y) ? sep.at(0, x, y) : orig) << x << "," << y;
      }
    }
    // 16-bit entry, padding included.
    std::vector<uint16_t> plane(size_t(pitch) * size_t(h), 0x1234), out(plane.size(), 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) plane[size_t(y * pitch + x)] = uint16_t(p.input[size_t(y * w + x)]);
    }
    // Copied with the padding, so the check below also notices a write past the end of a row.
    const std::vector<uint16_t> orig = plane;
    ASSERT_EQ(fltGuidedBandsU16(pool.mem(), guide.get(), plane.data(), 3, &rc, out.data(), 1.0, 1, pitch),
              HDR_OK);
    ASSERT_EQ(fltGuidedBandsU16(pool.mem(), guide.get(), plane.data(), 3, &rc, plane.data(), 1.0, 1, pitch),
              HDR_OK);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < pitch; ++x) {
        const size_t i = size_t(y * pitch + x);
        ASSERT_EQ(plane[i], x < w && inside(x, y) ? out[i] : orig[i]) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(GuidedBands, DocumentedEdgeCases) {
  TestPool pool;
  Rng rng(8);
  Planes p{12, 20, std::vector<uint8_t>(240), std::vector<int64_t>(240)};
  for (auto& g : p.guide) g = uint8_t(rng.below(256));
  // These inputs take the path without a fit, so the random guide has no influence. For 255, b =
  // 4080, and 4080 x 64 >> 10 gives 255 again; 510 lies exactly on the 16-bit saturation level.
  const struct {
    Kind kind;
    int64_t in, out;
  } flat[] = {{kU8, 0, 0}, {kU8, 255, 255}, {kU16, 0, 0}, {kU16, 510, 510}, {kU16, 1000, 1000}};
  for (const auto& c : flat) {
    for (auto& v : p.input) v = c.in;
    const Result run = Call(pool.mem(), p, nullptr, 4, c.kind, 2.0, false);
    ASSERT_EQ(run.rc, HDR_OK);
    for (int64_t v : run.value) ASSERT_EQ(v, c.out) << "flat input " << c.in;
  }
  // Radius 0: the one-sample fit gives back the input.
  for (auto& v : p.input) v = rng.below(256);
  // With one sample per window, variance and covariance are 0, so the slope is 0 / 4 = 0 and b =
  // 16 x input. The final shift gives back the input exactly.
  const Result same = Call(pool.mem(), p, nullptr, 0, kU8, 4.0, false);
  for (size_t i = 0; i < p.input.size(); ++i) ASSERT_EQ(same.value[i], p.input[i]);
  // The 8-bit entry keeps only the integer part of eps.
  const Result a = Call(pool.mem(), p, nullptr, 3, kU8, 4.5, false);
  const Result b = Call(pool.mem(), p, nullptr, 3, kU8, 4.0, false);
  EXPECT_EQ(a.value, b.value);
  // A flat guide with eps 0 (cut from 0.7) gives the window means, no NaN.
  for (auto& g : p.guide) g = 77;
  const Result flatGuide = Call(pool.mem(), p, nullptr, 2, kU8, 0.7, false);
  // The call was given eps 0.7 and the reference 0.0, so the match also confirms that the fraction
  // is cut.
  ExpectMatches(flatGuide, Reference(p, ImgRect{0, 0, 12, 20}, 2, kU8, 0.0), p, kU8, "flat guide");
  // Every accepted guide format filters the same way.
  for (uint32_t format : {IMG_FMT_NV12, IMG_FMT_NV21, IMG_FMT_YUV444P}) {
    // These formats keep 8-bit luma in a plane of its own, so the filter sees the same guide
    // samples. Input and output stay GRAY8.
    EXPECT_EQ(Call(pool.mem(), p, nullptr, 2, kU8, 0.7, false, format).value, flatGuide.value);
  }
}

// A slope beyond 32 everywhere saturates meanA at the top of the signed
// 16-bit range instead of wrapping to -32768.
TEST(GuidedBands, SaturatedSlopeDoesNotWrap) {
  TestPool pool;
  Planes p{8, 8, std::vector<uint8_t>(64), std::vector<int64_t>(64)};
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const bool odd = (x + y) % 2 == 1;
      p.guide[size_t(y) * 8 + size_t(x)] = odd ? 101 : 100;
      // A guide step of 1 against an input step of 500 gives a slope near 500, far above 32. The
      // input stays below 510, so no window saturates and skips the fit.
      p.input[size_t(y) * 8 + size_t(x)] = odd ? 500 : 0;
    }
  }
  const Result run = Call(pool.mem(), p, nullptr, 1, kPair, 0.0, false);
  ASSERT_EQ(run.rc, HDR_OK);
  for (int64_t v : run.value) EXPECT_EQ(v, 32767);
}

// A 16-bit input at full scale saturates every window: b = 16 x 65535, and
// its window sums reach 2^31 at radius 22, the last one summed in 32 bits.
TEST(GuidedBands, FullScaleSixteenBitInputAtTheLargestRadii) {
  TestPool pool;
  Planes p{30, 24, std::vector<uint8_t>(720, 90), std::vector<int64_t>(720, 65535)};
  // At radius 22 a window sum of b is 45 x 45 x 1048560 = 2123334000, just below 2^31. At radius
  // 23 it is 47 x 47 x 1048560 = 2316269040, too large for a signed 32-bit sum.
  for (int32_t r : {21, 22, 23}) {
    SCOPED_TRACE(r);
    const Result out = Call(pool.mem(), p, nullptr, r, kU16, 4.0, false);
    ASSERT_EQ(out.rc, HDR_OK);
    for (int64_t v : out.value) ASSERT_EQ(v, 65535);  // 1048560 x 64 >> 10, clamped
    const Result pair = Call(pool.mem(), p, nullptr, r, kPair, 4.0, false);
    ASSERT_EQ(pair.rc, HDR_OK);
    for (size_t i = 0; i < pair.value.size(); ++i) {
      // Saturated windows have slope 0, so the whole value is carried by meanB64.
      ASSERT_EQ(pair.value[i], 0);
      ASSERT_EQ(pair.b64[i], 1048560 * 64);
    }
  }
}

TEST(GuidedBands, RefusesBadArguments) {
  TestPool pool;
  TestImage guide(pool.mem(), 8, 8, IMG_FMT_GRAY8), img(pool.mem(), 8, 8, IMG_FMT_GRAY8);
  TestImage small(pool.mem(), 8, 7, IMG_FMT_GRAY8), nv16(pool.mem(), 8, 8, IMG_FMT_NV16);
  guide.fill(0, [](int32_t x, int32_t) { return uint8_t(x); });
  img.fill(0, [](int32_t, int32_t) { return uint8_t(9); });
  std::vector<uint16_t> plane(64, 3), out(64, 5);
  std::vector<int32_t> b64(64, 5);
  // Taken after the images exist, so the comparison at the end covers just the blocks that the
  // filter calls add.
  const int64_t live = pool.live();
  // The first rectangle is one column too wide, the second has right below left. Both are refused,
  // unlike an empty one with left equal to right.
  const ImgRect outside{0, 0, 9, 8}, inverted{4, 0, 3, 8};
  CvxMemHandle m = pool.mem();
  // Each call spoils one argument and keeps the others valid, so the code it returns can be traced
  // to that argument.
  EXPECT_EQ(fltGuidedBandsU8(m, nullptr, img.get(), 1, nullptr, img.get(), 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), nullptr, 1, nullptr, img.get(), 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), img.get(), 1, nullptr, nullptr, 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), small.get(), 1, nullptr, img.get(), 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), img.get(), -1, nullptr, img.get(), 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), img.get(), kFltGuidedMaxRadius + 1, nullptr, img.get(), 1.0),
            HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), img.get(), 1, &outside, img.get(), 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), img.get(), 1, &inverted, img.get(), 1.0), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU8(m, nv16.get(), img.get(), 1, nullptr, img.get(), 1.0), HDR_ERR_FORMAT);
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), nv16.get(), 1, nullptr, img.get(), 1.0), HDR_ERR_FORMAT);
  // The last two arguments are spoiled in turn here: a 0 in place of the usual 1, then a pitch of
  // 7 for a guide 8 samples wide.
  EXPECT_EQ(fltGuidedBandsU16(m, guide.get(), plane.data(), 1, nullptr, out.data(), 1.0, 0, 8), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU16(m, guide.get(), plane.data(), 1, nullptr, out.data(), 1.0, 1, 7), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU16(m, guide.get(), nullptr, 1, nullptr, out.data(), 1.0, 1, 8), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU16Pair(m, guide.get(), plane.data(), 1, nullptr, out.data(), nullptr, 1.0f, 1, 8), HDR_ERR_PARAM);
  EXPECT_EQ(fltGuidedBandsU16Pair(m, nv16.get(), plane.data(), 1, nullptr, out.data(), b64.data(), 1.0f, 1, 8), HDR_ERR_FORMAT);
  // The refused calls were given these buffers as outputs, so the original fill shows that they
  // returned before writing.
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(img.at(0, x, y), 9);
  }
  for (size_t i = 0; i < 64; ++i) EXPECT_EQ(out[i], 5);
  // An empty rectangle writes nothing and succeeds.
  const ImgRect empty{3, 3, 3, 8};
  EXPECT_EQ(fltGuidedBandsU8(m, guide.get(), img.get(), 1, &empty, img.get(), 1.0), HDR_OK);
  EXPECT_EQ(pool.live(), live);
}

TEST(GuidedBands, ABandThreadThatCannotStartIsReported) {
  TestPool pool;
  Rng rng(4);
  const Planes p = MakePlanes(rng, 10, 40, kU8);
  const Expected e = Reference(p, ImgRect{0, 0, 10, 40}, 2, kU8, 2.0);
  Result run;
  {
    // The first two thread starts succeed and the later ones fail. The inner scope ends the
    // failure mode before the results are checked.
    vtrtest::FailThreadStartsAfter fail(2);
    run = Call(pool.mem(), p, nullptr, 2, kU8, 2.0, false);
  }
  EXPECT_EQ(run.rc, HDR_ERR_THREAD);
  // Bands 0 and 1 (5 rows each) ran to completion; the others wrote nothing.
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      const size_t i = size_t(y) * 10 + size_t(x);
      EXPECT_EQ(run.value[i], y < 10 ? e.value[i] : kSentinel8) << x << "," << y;
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

// Only the band whose thread cannot start is left out: the bands after it
// are still started and filtered, in place as well.
TEST(GuidedBands, TheBandsAfterOneThatCannotStartAreStillFiltered) {
  TestPool pool;
  Rng rng(13);
  for (Kind kind : {kU8, kU16}) {
    const Planes p = MakePlanes(rng, 9, 40, kind);
    const Expected e = Reference(p, ImgRect{0, 0, 9, 40}, 2, kind, 2.0);
    for (bool inPlace : {false, true}) {
      Result run;
      {
        vtrtest::FailThreadStartsAfter fail(2, true);  // band 2 (rows 10..14) fails alone
        run = Call(pool.mem(), p, nullptr, 2, kind, 2.0, inPlace);
      }
      EXPECT_EQ(run.rc, HDR_ERR_THREAD);
      for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
          const size_t i = size_t(y) * 9 + size_t(x);
          const bool skipped = y >= 10 && y < 15;
          // The rectangle is the whole plane, so Call reports the real samples in both modes. A
          // skipped band keeps the input in place and the fill value otherwise. Its neighbours'
          // windows still read its original rows.
          const int64_t untouched = inPlace ? p.input[i] : (kind == kU8 ? kSentinel8 : kSentinel16);
          ASSERT_EQ(run.value[i], skipped ? untouched : e.value[i])
              << "kind " << kind << (inPlace ? " in place " : " ") << x << "," << y;
        }
      }
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

// FNV-1a over 64-bit values.
uint64_t Hash(const std::vector<int64_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (int64_t x : v) {
    for (int i = 0; i < 8; ++i) {
      // Takes the bytes from the lowest up by shifting, so the hash does not depend on the byte
      // order of the machine. The shift binds tighter than the mask.
      h ^= uint64_t(x) >> (8 * i) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  return h;
}

// The fits are exact in floating point: every target gives the same bits.
// The fixed hashes come from the x86-64 build and are checked on ARM too.
TEST(GuidedFilters, SameBitsOnEveryTarget) {
  TestPool pool;
  const int32_t w = 23, h = 19;
  Planes p{w, h, std::vector<uint8_t>(size_t(w * h)), std::vector<int64_t>(size_t(w * h))};
  // A small generator of its own keeps the data behind the hashes independent of Rng. Unsigned
  // arithmetic wraps the same way on every target.
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (size_t i = 0; i < p.guide.size(); ++i) {
    // The largest value is 22 x 9 + 39 = 237, so nothing wraps in 8 bits. Guide and input draw in
    // turn, and the hashes depend on that order.
    p.guide[i] = uint8_t((i % size_t(w)) * 9 + next() % 40);
    p.input[i] = int64_t(next() % 256);
  }
  // Leaves a margin on all four sides, so the hashes also cover samples that must stay untouched.
  const ImgRect rc{1, 2, 22, 18};
  const Result u8 = Call(pool.mem(), p, &rc, 3, kU8, 2.0, false);
  const Result u16 = Call(pool.mem(), p, &rc, 3, kU16, 0.37, false);
  const Result pair = Call(pool.mem(), p, &rc, 3, kPair, 0.37, false);
  TestImage guide(pool.mem(), w, h, IMG_FMT_GRAY8), input(pool.mem(), w, h, IMG_FMT_GRAY8);
  TestImage out(pool.mem(), w, h, IMG_FMT_GRAY8);
  guide.fill(0, [&](int32_t x, int32_t y) { return p.guide[size_t(y * w + x)]; });
  input.fill(0, [&](int32_t x, int32_t y) { return uint8_t(p.input[size_t(y * w + x)]); });
  out.fill(0, [](int32_t, int32_t) { return uint8_t(0); });
  std::vector<uint16_t> meanA(size_t(w * h), 0), meanB(meanA);
  ASSERT_EQ(fltGuided(pool.mem(), guide.get(), input.get(), 2, &rc, out.get(), 0.37), HDR_OK);
  ASSERT_EQ(fltGuidedCoeffs(pool.mem(), guide.get(), input.get(), 2, &rc, meanA.data(), meanB.data(), 0.37),
            HDR_OK);
  std::vector<int64_t> twoPass;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y * w + x);
      // The hash depends on this interleaving of output, meanA and meanB per sample, and on the
      // zeros outside the rectangle.
      twoPass.insert(twoPass.end(), {out.at(0, x, y), meanA[i], meanB[i]});
    }
  }
  std::vector<int64_t> pairAll(pair.value);
  pairAll.insert(pairAll.end(), pair.b64.begin(), pair.b64.end());
  EXPECT_EQ(Hash(u8.value), 0xa29001c98c73ebf5ull);
  EXPECT_EQ(Hash(u16.value), 0xc99ad4eebfa4d217ull);
  EXPECT_EQ(Hash(pairAll), 0x2db1cd81e85c5fbbull);
  EXPECT_EQ(Hash(twoPass), 0x653c04f2561ac48ull);
}

// Three rows make three bands, each with seam rows but the last.
TEST(GuidedBands, AllocationFailureWritesNothingAndLeaksNothing) {
  Rng rng(6);
  const Planes p = MakePlanes(rng, 9, 3, kU8);
  // The images and their own pool stay outside the failure injection, which acts on the handle
  // passed to the callback.
  TestPool images;
  TestImage guide(images.mem(), 9, 3, IMG_FMT_GRAY8), img(images.mem(), 9, 3, IMG_FMT_GRAY8);
  guide.fill(0, [&](int32_t x, int32_t y) { return p.guide[size_t(y) * 9 + size_t(x)]; });
  std::vector<uint16_t> plane(9 * 3, 300), out(plane.size(), 1);
  std::vector<int32_t> b64(plane.size(), 1);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        // The 8-bit call works in place, so a round that succeeds replaces the input. It is
        // restored at the start of each round.
        img.fill(0, [&](int32_t x, int32_t y) { return uint8_t(p.input[size_t(y) * 9 + size_t(x)]); });
        int32_t rc = fltGuidedBandsU8(mem, guide.get(), img.get(), 2, nullptr, img.get(), 4.0);
        if (rc != HDR_OK) {
          // Input and output are one image here, so writing nothing means that the input is still
          // there.
          for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(img.at(0, x, y), p.input[size_t(y) * 9 + size_t(x)]);
          }
          return rc;
        }
        rc = fltGuidedBandsU16(mem, guide.get(), plane.data(), 2, nullptr, out.data(), 4.0, 1, 9);
        if (rc != HDR_OK) {
          for (uint16_t v : out) EXPECT_EQ(v, 1);
          return rc;
        }
        return fltGuidedBandsU16Pair(mem, guide.get(), plane.data(), 2, nullptr, out.data(),
                                     b64.data(), 4.0f, 1, 9);
      },
      [](int32_t rc, int64_t n, bool injected) {
        // A round with an injected failure must report it as out of memory, and a round without
        // one must succeed, so a swallowed failure is noticed too.
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << "failing allocation " << n;
      });
}

}  // namespace
