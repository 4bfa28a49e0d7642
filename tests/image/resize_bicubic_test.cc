// Bicubic resize: the weight table's sample entries, the three roads against
// single-threaded references written from the filter's definition, the
// documented examples, argument checks and allocation failures.
#include "image/resize_bicubic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/memory.h"
#include "support/random.h"
#include "support/fast_rows.h"
#include "vantrel_hdr.h"

namespace {

using vtrtest::TestPool;

// An 8-bit plane in an image record, with pitch padding filled by a guard.
struct Plane {
  // Value-initialised, so the other planes and pitches stay null or zero; only index 0 is set for
  // the grey format.
  PlanarImage img{};
  std::vector<uint8_t> bytes;
  // The 16 bytes after the last row belong to no row. ExpectPlane checks that they still hold the
  // fill, which catches writes past the end of the plane.
  Plane(int w, int h, int pitch, uint8_t fill = 0) : bytes(size_t(pitch) * h + 16, fill) {
    img.format = IMG_FMT_GRAY8;
    img.width = w;
    img.height = h;
    img.pitch[0] = pitch;
    img.plane[0] = bytes.data();
  }
  // No bounds check. An x from the width up to the pitch reaches the row's padding, which
  // ExpectPlane relies on.
  uint8_t at(int x, int y) const { return bytes[size_t(y) * img.pitch[0] + x]; }
  uint8_t& at(int x, int y) { return bytes[size_t(y) * img.pitch[0] + x]; }
};

// The padding and the 16 tail bytes are random too, so a filter that read past the width instead
// of repeating the edge sample would be likely to differ from the reference.
Plane RandomPlane(int w, int h, int pitch, uint32_t seed) {
  Plane p(w, h, pitch);
  vtrtest::FillRandom(p.bytes.data(), p.bytes.size(), seed);
  // Returned by name, so the plane is built in place or moved. Either way the vector keeps its
  // buffer and img.plane[0] stays valid. A copied Plane would still point at the bytes of the
  // original.
  return p;
}

int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// A source position split into the whole sample j and the fraction ph in 1024ths. ph runs from 0
// to 1024 inclusive, because a fraction just below one rounds up to 1024; the weight table
// therefore needs an entry at 1024.
struct Phase {
  int j, ph;
};

// Position x of a destination axis of n samples over a span of size samples
// starting at origin, all in single precision.
Phase PhaseOf(int origin, int size, int n, int x) {
  // For 37 samples to 50 the ratio is 0.74. Position x = 3 gives p = 2.22, so j = 2 and ph =
  // int(0.5 + 225.28) = 225. Computing any of these steps in double could move a phase by one in
  // wide rows.
  const float ratio = float(size) / float(n);
  const float p = float(origin) + float(x) * ratio;
  // The cast truncates, which equals rounding down here because the tests pass only origins of
  // zero or more.
  const int j = int(p);
  return {j, int(0.5f + (p - float(j)) * 1024.0f)};
}

// The general filter, pixel by pixel: horizontal taps on the four source
// rows around the vertical position, then the vertical taps.
std::vector<uint8_t> RefGeneral(const Plane& s, int left, int top, int winW, int winH, int dw,
                                int dh) {
  // Builds each output sample from a 4 x 4 neighbourhood in 64-bit integers and rounds once at the
  // very end, so the horizontal sums go into the vertical taps unrounded.
  ImgCubicWeight wt[kImgCubicPhases];
  imgCubicWeightTable(wt);
  const int sw = s.img.width, sh = s.img.height;
  std::vector<uint8_t> out(size_t(dw) * dh);
  for (int y = 0; y < dh; ++y) {
    const Phase py = PhaseOf(top, winH, dh, y);
    // Taps for rows j - 1, j, j + 1 and j + 2. The table covers only one side of the kernel, so
    // the two taps beyond the position read it mirrored at 1024 - ph.
    const int wy[4] = {wt[py.ph].farW, wt[py.ph].nearW, wt[1024 - py.ph].nearW,
                       wt[1024 - py.ph].farW};
    for (int x = 0; x < dw; ++x) {
      const Phase px = PhaseOf(left, winW, dw, x);
      const int wx[4] = {wt[px.ph].farW, wt[px.ph].nearW, wt[1024 - px.ph].nearW,
                         wt[1024 - px.ph].farW};
      int64_t sum = 0;
      for (int t = 0; t < 4; ++t) {
        // Rows outside the source repeat the edge row: with j = 0 the first tap asks for row -1
        // and gets row 0. Columns are held the same way. The whole source is the limit, not the
        // window, so a window's edge taps read samples around it.
        const int r = Clamp(py.j - 1 + t, 0, sh - 1);
        int64_t h = 0;
        for (int u = 0; u < 4; ++u) h += int64_t(wx[u]) * s.at(Clamp(px.j - 1 + u, 0, sw - 1), r);
        sum += wy[t] * h;
      }
      // Both weight sets are scaled by 1024, hence the shift by 20 with half added for rounding.
      // The clamp is needed: a constant 255 with both phases at 512 has weight sums of 1026,
      // giving 1026 x 1026 x 255, which rounds to 256.
      out[size_t(y) * dw + x] = uint8_t(Clamp(int((sum + (1 << 19)) >> 20), 0, 255));
    }
  }
  return out;
}

// The doubling filter by its definition.
std::vector<uint8_t> RefDouble(const Plane& s) {
  const int w = s.img.width, h = s.img.height, dw = 2 * w;
  // Value midway between b and c, with a and d as the outer neighbours. The weights -1, 9, 9, -1
  // add up to 16, so adding 8 and shifting by 4 rounds to nearest. The clamp catches overshoot at
  // steps.
  auto half = [](int a, int b, int c, int d) {
    return Clamp((9 * (b + c) - (a + d) + 8) >> 4, 0, 255);
  };
  // Source rows doubled in width, already rounded and clamped to 0..255. The vertical pass works
  // on these rounded values, so the order of the two passes and the rounding between them are part
  // of the expected result.
  std::vector<std::vector<int>> u(size_t(h), std::vector<int>(size_t(2 * w)));
  for (int i = 0; i < h; ++i) {
    for (int x = 0; x < w; ++x) {
      auto at = [&](int c) { return int(s.at(Clamp(c, 0, w - 1), i)); };
      u[size_t(i)][size_t(2 * x)] = at(x);
      u[size_t(i)][size_t(2 * x + 1)] = half(at(x - 1), at(x), at(x + 1), at(x + 2));
    }
  }
  std::vector<uint8_t> out(size_t(dw) * 2 * h);
  for (int i = 0; i < h; ++i) {
    for (int x = 0; x < dw; ++x) {
      auto row = [&](int r) { return u[size_t(Clamp(r, 0, h - 1))][size_t(x)]; };
      // Even rows are the widened source rows unchanged. Odd rows are the half step between row i
      // and row i + 1, and the row lambda repeats the first and last rows where taps fall outside.
      out[size_t(2 * i) * dw + x] = uint8_t(row(i));
      out[size_t(2 * i + 1) * dw + x] = uint8_t(half(row(i - 1), row(i), row(i + 1), row(i + 2)));
    }
  }
  return out;
}

// Compares the destination's samples with want and its padding with fill.
void ExpectPlane(const Plane& d, const std::vector<uint8_t>& want, uint8_t fill) {
  // ASSERT_EQ leaves only this helper at the first mismatch, so one bad plane gives one message
  // and not thousands; the calling test goes on.
  const int w = d.img.width, h = d.img.height, pitch = d.img.pitch[0];
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < pitch; ++x) {
      if (x < w) {
        ASSERT_EQ(d.at(x, y), want[size_t(y) * w + x]) << "at " << x << "," << y;
      } else {
        ASSERT_EQ(d.at(x, y), fill) << "padding at " << x << "," << y;
      }
    }
  }
  for (size_t i = size_t(pitch) * h; i < d.bytes.size(); ++i) ASSERT_EQ(d.bytes[i], fill);
}

TEST(ResizeBicubic, WeightTableEntries) {
  ImgCubicWeight wt[kImgCubicPhases];
  imgCubicWeightTable(wt);
  // Entry i holds nearW for a tap at distance i/1024 and farW for one at distance 1 + i/1024.
  // Entry 0 is the sample itself at full weight, and entry 1024 is zero in both.
  const struct {
    int i, nearW, farW;
  } samples[] = {{0, 1024, 0},    {256, 888, -71}, {512, 576, -63},
                 {768, 232, -23}, {1023, 1, 0},    {1024, 0, 0}};
  for (const auto& s : samples) {
    EXPECT_EQ(wt[s.i].nearW, s.nearW) << s.i;
    EXPECT_EQ(wt[s.i].farW, s.farW) << s.i;
  }
  // Rounding in the table lets the four taps add up to slightly more than 1024, but never less. At
  // phase 512 they give 576 + 576 - 63 - 63 = 1026. ConstantPlanesScaleByTheWeightSums depends on
  // these bounds.
  for (int ph = 0; ph <= 1024; ++ph) {
    const int sum = wt[ph].farW + wt[ph].nearW + wt[1024 - ph].nearW + wt[1024 - ph].farW;
    EXPECT_GE(sum, 1024) << ph;
    EXPECT_LE(sum, 1027) << ph;
  }
}

TEST(ResizeBicubic, GeneralFilterEqualsTheReference) {
  struct Case {
    int sw, sh, sp;
    ImgRect win;
    int dw, dh, dp;
  };
  // An all-zero window means the whole source. The 12 x 10 to 25 x 21 case is one sample over
  // twice the size on each axis, so it must still match the general reference and not the doubling
  // one.
  const Case cases[] = {
      {37, 23, 40, {0, 0, 0, 0}, 50, 31, 52},   {37, 23, 37, {0, 0, 37, 23}, 19, 11, 20},
      {16, 12, 16, {3, 2, 14, 11}, 29, 17, 29}, {40, 30, 41, {5, 7, 12, 14}, 40, 30, 44},
      {9, 9, 12, {2, 1, 9, 8}, 5, 6, 8},        {20, 8, 20, {0, 0, 20, 8}, 7, 7, 8},
      {6, 40, 8, {0, 0, 6, 40}, 13, 83, 16},    {64, 5, 64, {0, 0, 0, 5}, 5, 9, 5},
      {12, 10, 12, {0, 0, 12, 10}, 25, 21, 28},
      // Wide rows whose positions differ between single and double precision
      // ratios: only the single-precision phases match.
      {1000, 6, 1000, {0, 0, 0, 0}, 1333, 5, 1336}, {1100, 9, 1100, {50, 2, 827, 7}, 1000, 7, 1000},
  };
  TestPool pool;
  uint32_t seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    const Plane s = RandomPlane(c.sw, c.sh, c.sp, seed++);
    Plane d(c.dw, c.dh, c.dp, 0xEE);
    ASSERT_EQ(imgResizeBicubic(pool.mem(), &s.img, &d.img, &c.win, 1), HDR_OK);
    // A right or bottom of zero stands for the source's side when the origin is zero, as in the 64
    // x 5 case with right = 0. Subtracting the edges there would give a width of 0, so the
    // reference gets the source size instead.
    const bool whole = c.win.left == 0 && c.win.top == 0 &&
                       (c.win.right == 0 || c.win.right == c.sw) &&
                       (c.win.bottom == 0 || c.win.bottom == c.sh);
    const int left = whole ? 0 : c.win.left, top = whole ? 0 : c.win.top;
    const int ww = whole ? c.sw : c.win.right - c.win.left;
    const int wh = whole ? c.sh : c.win.bottom - c.win.top;
    ExpectPlane(d, RefGeneral(s, left, top, ww, wh, c.dw, c.dh), 0xEE);
    // Working memory taken from the pool must be back after each successful call.
    EXPECT_EQ(pool.live(), 0);
  }
}

// Random sizes, odd widths and pitches, windows anywhere: the SIMD row
// kernels and the plain ones both give the reference's bytes.
TEST(ResizeBicubic, RandomSizesEqualTheReferenceWithAndWithoutSimd) {
  vtrtest::Rng rng(17);
  for (int trial = 0; trial < 12; ++trial) {
    const int sw = 5 + int(rng.below(300)), sh = 5 + int(rng.below(40));
    const int sp = sw + int(rng.below(7));
    // Windows are at least 5 on each side, the smallest the filter accepts. The left edge is at
    // most sw - 5, and the right edge at most left + 5 + (sw - left - 5) = sw, so the window stays
    // inside the source.
    ImgRect win{int(rng.below(uint32_t(sw - 4))), int(rng.below(uint32_t(sh - 4))), 0, 0};
    win.right = win.left + 5 + int(rng.below(uint32_t(sw - win.left - 4)));
    win.bottom = win.top + 5 + int(rng.below(uint32_t(sh - win.top - 4)));
    const int winW = win.right - win.left, winH = win.bottom - win.top;
    const int dw = 5 + int(rng.below(uint32_t(2 * winW))), dh = 5 + int(rng.below(60));
    if (dw == winW && dh == winH) continue;  // a copy
    const int dp = dw + int(rng.below(5));
    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " window " << win.left << ","
                                    << win.top << "," << win.right << "," << win.bottom << " -> "
                                    << dw << "x" << dh);
    const Plane s = RandomPlane(sw, sh, sp, 200 + uint32_t(trial));
    const std::vector<uint8_t> want = RefGeneral(s, win.left, win.top, winW, winH, dw, dh);
    Plane d(dw, dh, dp, 0xEE);
    ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, &win, 1), HDR_OK);
    ExpectPlane(d, want, 0xEE);
    // The switch to plain row kernels is held by this object's scope. The call for d has to come
    // before it and the call for e after it, or both would run the same kernels.
    vtrtest::PlainRows plain;
    Plane e(dw, dh, dp, 0xEE);
    ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &e.img, &win, 1), HDR_OK);
    ExpectPlane(e, want, 0xEE);
  }
}

// FNV-1a over the samples of a plane (padding left out).
uint32_t Fnv(const Plane& d) {
  // The multiplication wraps modulo 2^32 as the hash requires, so h must stay a 32-bit unsigned
  // value.
  uint32_t h = 2166136261u;
  for (int y = 0; y < d.img.height; ++y) {
    for (int x = 0; x < d.img.width; ++x) h = (h ^ d.at(x, y)) * 16777619u;
  }
  return h;
}

// The single-precision steps give the same bits on every target: the
// results of one fixed source, hashed, are those of the x86-64 host.
TEST(ResizeBicubic, SameBitsOnEveryTarget) {
  // The expected hashes belong to these exact seeds, sizes and windows. Changing any of them, or
  // the generator behind RandomPlane, needs new constants.
  const Plane s = RandomPlane(1000, 6, 1000, 91);
  Plane d(1333, 5, 1336);
  const ImgRect whole{0, 0, 0, 0};
  ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, &whole, 1), HDR_OK);
  EXPECT_EQ(Fnv(d), 4119725674u);
  Plane w(1000, 7, 1000);
  const ImgRect win{50, 2, 827, 7};
  const Plane t = RandomPlane(1100, 9, 1100, 92);
  ASSERT_EQ(imgResizeBicubic(nullptr, &t.img, &w.img, &win, 1), HDR_OK);
  EXPECT_EQ(Fnv(w), 2485368432u);
}

TEST(ResizeBicubic, FirstSampleFallsOnTheFirstSourceSample) {
  const Plane s = RandomPlane(37, 23, 37, 77);
  Plane d(50, 31, 52);
  const ImgRect whole{0, 0, 0, 0};
  ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, &whole, 1), HDR_OK);
  // Position 0 has phase 0 on both axes, where the weights are 0, 1024, 0, 0. The result is (s x
  // 2^20 + 2^19) >> 20 = s, so the grid starts on the first sample with no half-sample shift.
  EXPECT_EQ(d.at(0, 0), s.at(0, 0));
}

TEST(ResizeBicubic, DoublingFilterEqualsTheReference) {
  struct Case {
    int sw, sh, sp, dp;
  };
  // 5 x 1100 doubles into 2200 rows: sixteen bands.
  const Case cases[] = {
      {20, 48, 20, 40}, {5, 5, 8, 12}, {7, 9, 7, 14}, {5, 1100, 5, 10}, {11, 6, 13, 24}};
  TestPool pool;
  uint32_t seed = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh);
    const Plane s = RandomPlane(c.sw, c.sh, c.sp, seed++);
    Plane d(2 * c.sw, 2 * c.sh, c.dp, 0xEE);
    const ImgRect whole{0, 0, c.sw, c.sh};
    ASSERT_EQ(imgResizeBicubic(pool.mem(), &s.img, &d.img, &whole, 1), HDR_OK);
    const std::vector<uint8_t> want = RefDouble(s);
    ExpectPlane(d, want, 0xEE);
    // Checked directly against the source as well as through RefDouble: samples at even columns of
    // even rows pass through unfiltered.
    for (int y = 0; y < c.sh; ++y) {
      for (int x = 0; x < c.sw; ++x) ASSERT_EQ(d.at(2 * x, 2 * y), s.at(x, y));
    }
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(ResizeBicubic, DoubledStepIsClampedAtHalfSamples) {
  Plane s(5, 5, 5);
  const uint8_t row[5] = {0, 0, 255, 255, 255};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) s.at(x, y) = row[x];
  }
  Plane d(10, 10, 12);
  const ImgRect whole{0, 0, 0, 0};
  ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, &whole, 1), HDR_OK);
  // Column 3 lies midway between 0 and 255: (9 x 255 - 255 + 8) >> 4 = 128. Before the clamp,
  // column 1 would be -16 and column 5 would be 271. All rows are equal, so the vertical pass
  // changes nothing.
  const uint8_t want[10] = {0, 0, 0, 128, 255, 255, 255, 255, 255, 255};
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) ASSERT_EQ(d.at(x, y), want[x]) << x << "," << y;
  }
}

TEST(ResizeBicubic, ConstantPlanesScaleByTheWeightSums) {
  ImgCubicWeight wt[kImgCubicPhases];
  imgCubicWeightTable(wt);
  // Sum of the four taps at a phase. On a constant plane every tap reads the same value, edges
  // included, so a sample is the value times the horizontal and vertical sums.
  auto sumOf = [&](int ph) {
    return wt[ph].farW + wt[ph].nearW + wt[1024 - ph].nearW + wt[1024 - ph].farW;
  };
  for (int value : {0, 100, 255}) {
    Plane s(23, 17, 24, uint8_t(value));
    Plane d(31, 12, 32);
    const ImgRect whole{0, 0, 0, 0};
    ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, &whole, 1), HDR_OK);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 31; ++x) {
        const int64_t sum =
            int64_t(value) * sumOf(PhaseOf(0, 23, 31, x).ph) * sumOf(PhaseOf(0, 17, 12, y).ph);
        const int want = Clamp(int((sum + (1 << 19)) >> 20), 0, 255);
        ASSERT_EQ(d.at(x, y), want) << value << " at " << x << "," << y;
        // The weight sums may exceed 1024 by up to 3. With both at 1027, a value of 100 becomes
        // 100.59 and rounds to 101, so one step is the largest drift allowed.
        ASSERT_LE(std::abs(want - value), 1);
      }
    }
  }
}

TEST(ResizeBicubic, WholeSourceFormsAndCopies) {
  const Plane s = RandomPlane(13, 9, 16, 3);
  std::vector<uint8_t> first;
  // Four ways to name the whole 13 x 9 source. The first result is kept and the others must equal
  // it byte for byte; each destination starts zero-filled, so the padding compares equal too.
  for (ImgRect w :
       {ImgRect{0, 0, 0, 0}, ImgRect{0, 0, 13, 9}, ImgRect{0, 0, 0, 9}, ImgRect{0, 0, 13, 0}}) {
    Plane d(17, 11, 20);
    ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, &w, 1), HDR_OK);
    if (first.empty()) {
      first = d.bytes;
    } else {
      EXPECT_EQ(d.bytes, first);
    }
  }
  // Equal sizes: a plain copy, even below the filter's smallest side.
  const Plane small = RandomPlane(3, 2, 4, 8);
  Plane same(3, 2, 8, 0xEE);
  const ImgRect whole{0, 0, 0, 0};
  ASSERT_EQ(imgResizeBicubic(nullptr, &small.img, &same.img, &whole, 1), HDR_OK);
  ExpectPlane(same,
              {small.at(0, 0), small.at(1, 0), small.at(2, 0), small.at(0, 1), small.at(1, 1),
               small.at(2, 1)},
              0xEE);
  // A window of the destination's size: a copy of the window.
  Plane win(4, 3, 4, 0xEE);
  // Right and bottom are exclusive: columns 5 to 8 and rows 4 to 6, which is the 4 x 3 of the
  // destination.
  const ImgRect w{5, 4, 9, 7};
  ASSERT_EQ(imgResizeBicubic(nullptr, &s.img, &win.img, &w, 1), HDR_OK);
  std::vector<uint8_t> want;
  for (int y = 4; y < 7; ++y) {
    for (int x = 5; x < 9; ++x) want.push_back(s.at(x, y));
  }
  ExpectPlane(win, want, 0xEE);
}

TEST(ResizeBicubic, RefusedCallsWriteNothing) {
  const Plane s = RandomPlane(12, 12, 12, 4);
  const ImgRect whole{0, 0, 0, 0};
  struct Case {
    int dw, dh;
    ImgRect win;
    int mode;
  };
  const Case cases[] = {
      {4, 20, whole, 1},                 // destination 4 wide
      {20, 4, whole, 1},                 // destination 4 high
      {20, 20, whole, 2},                // mode 2
      {8, 8, ImgRect{2, 2, 6, 8}, 1},    // window 4 wide
      {8, 8, ImgRect{2, 2, 14, 10}, 1},  // window beyond the source
      {8, 8, ImgRect{-1, 0, 8, 8}, 1},   // negative origin
      {8, 8, ImgRect{5, 5, 5, 9}, 1},    // empty window
      {8, 8, ImgRect{0, 0, 13, 12}, 1},  // wider than the source
      {10, 24, whole, 1},                // doubling height only: general, fine
  };
  for (const Case& c : cases) {
    Plane d(c.dw, c.dh, c.dw, 0x3C);
    const int32_t rc = imgResizeBicubic(nullptr, &s.img, &d.img, &c.win, c.mode);
    // Width 10 marks the one accepted case in the table. A refused case added with that width
    // would be checked against the wrong result.
    if (c.dw == 10) {
      EXPECT_EQ(rc, HDR_OK);
      continue;
    }
    EXPECT_EQ(rc, HDR_ERR_PARAM) << c.dw << "x" << c.dh;
    for (uint8_t b : d.bytes) ASSERT_EQ(b, 0x3C);
  }
  Plane d(8, 8, 8);
  EXPECT_EQ(imgResizeBicubic(nullptr, nullptr, &d.img, &whole, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgResizeBicubic(nullptr, &s.img, nullptr, &whole, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgResizeBicubic(nullptr, &s.img, &d.img, nullptr, 1), HDR_ERR_PARAM);
  Plane noPlane(8, 8, 8);
  noPlane.img.plane[0] = nullptr;
  EXPECT_EQ(imgResizeBicubic(nullptr, &s.img, &noPlane.img, &whole, 1), HDR_ERR_PARAM);
  Plane badPitch(8, 8, 8);
  // A pitch one below the width of 8 must be refused, since the rows would overlap.
  badPitch.img.pitch[0] = 7;
  EXPECT_EQ(imgResizeBicubic(nullptr, &s.img, &badPitch.img, &whole, 1), HDR_ERR_PARAM);
}

TEST(ResizeBicubic, AllocationFailuresLeaveTheDestination) {
  const Plane s = RandomPlane(11, 9, 12, 21);
  struct Case {
    int dw, dh;
    ImgRect win;
  };
  const Case cases[] = {{17, 13, ImgRect{0, 0, 0, 0}},  // general
                        {22, 18, ImgRect{0, 0, 0, 0}},  // doubling
                        {11, 9, ImgRect{0, 0, 0, 0}}};  // copy
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dw << "x" << c.dh);
    // The first callback runs once per attempt with a fresh destination, so bytes left by an
    // earlier attempt cannot hide or fake a write. The second checks the status of that attempt.
    vtrtest::ForEachAllocFailure(
        [&](CvxMemHandle mem) {
          Plane d(c.dw, c.dh, c.dw, 0x3C);
          const int32_t rc = imgResizeBicubic(mem, &s.img, &d.img, &c.win, 1);
          if (rc != HDR_OK) {
            // An error must leave the destination as it was, so a resize has to obtain all its
            // memory before it writes the first sample.
            for (uint8_t b : d.bytes) EXPECT_EQ(b, 0x3C);
          }
          return rc;
        },
        [](int32_t rc, int64_t, bool injected) {
          // An injected failure must be reported as such: recovering from it and returning HDR_OK
          // would fail here.
          EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK);
        });
  }
}

}  // namespace
