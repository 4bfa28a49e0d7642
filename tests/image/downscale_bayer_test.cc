// Bayer reduction by 8: gains, their saturation, the 12-bit luminance split
// and display luma, against hand-worked frames and a plain reference.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/tables.h"
#include "image/downscale.h"
#include "support/fast_rows.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

const uint32_t kBayerFormats[] = {IMG_FMT_BAYER16_RGGB, IMG_FMT_BAYER16_GRBG, IMG_FMT_BAYER16_GBRG,
                                  IMG_FMT_BAYER16_BGGR};

// 'R', 'G' or 'B' at (x, y) of the named 2 x 2 cell.
char colourAt(uint32_t format, int x, int y) {
  // A code other than the four named ones is read as RGGB.
  const char* cell = "RGGB";
  if (format == IMG_FMT_BAYER16_GRBG) cell = "GRBG";
  if (format == IMG_FMT_BAYER16_GBRG) cell = "GBRG";
  if (format == IMG_FMT_BAYER16_BGGR) cell = "BGGR";
  // Row parity picks the half of the string and column parity the letter in it: (0, 1) in GRBG is
  // index 2, 'B'.
  return cell[(y & 1) * 2 + (x & 1)];
}

// The image record points into the struct's own vector. A copied RawFrame still points at the
// original's samples until plane[0] is set again.
struct RawFrame {
  std::vector<uint16_t> data;
  PlanarImage img{};
  RawFrame(uint32_t format, int32_t w, int32_t h, int32_t padSamples = 3) {
    img.format = format;
    img.width = w;
    img.height = h;
    // Pitch is in bytes, two per sample, while the vector is indexed in samples; at() divides by 2
    // to get back.
    img.pitch[0] = 2 * (w + padSamples);
    data.assign(size_t(w + padSamples) * size_t(h), 0);
    img.plane[0] = reinterpret_cast<uint8_t*>(data.data());
  }
  uint16_t& at(int x, int y) { return data[size_t(y) * size_t(img.pitch[0] / 2) + size_t(x)]; }
  // Sets every sample by its colour.
  void fill(int r, int g, int b) {
    // Stops at the visible width, so padding samples stay 0 and would lower a sum that reached
    // into them.
    for (int y = 0; y < img.height; ++y) {
      for (int x = 0; x < img.width; ++x) {
        const char c = colourAt(img.format, x, y);
        at(x, y) = uint16_t(c == 'R' ? r : (c == 'G' ? g : b));
      }
    }
  }
};

// Each plane has 3 spare bytes per row and one spare row, all 0xA5. at() can read these guards,
// for instance at x equal to the width, to show that nothing ran over the edge.
struct Thumb {
  std::vector<uint8_t> planes[3];
  PlanarImage img{};
  Thumb(int32_t w, int32_t h) {
    img.format = IMG_FMT_YUV444P;
    img.width = w;
    img.height = h;
    for (int i = 0; i < 3; ++i) {
      img.pitch[i] = w + 3;
      planes[i].assign(size_t(img.pitch[i]) * size_t(h + 1), 0xA5);
      img.plane[i] = planes[i].data();
    }
  }
  int at(int p, int x, int y) const { return planes[p][size_t(y) * img.pitch[p] + x]; }
  bool untouched() const {
    for (const auto& p : planes) {
      for (uint8_t b : p) {
        if (b != 0xA5) return false;
      }
    }
    return true;
  }
};

int clamp12(int64_t v) { return int(v < 0 ? 0 : (v > 4095 ? 4095 : v)); }

// Arguments index a table and must already be clamped to 0 to 4095. The weights add up to 32769,
// so with the rounding term three equal table values come back unchanged: 188 gives 6176956 >> 15
// = 188.
int displayLuma(int r, int g, int b) {
  const uint8_t* lut = kHdrOutputLut12;
  return (9798 * lut[r] + 19235 * lut[g] + 3736 * lut[b] + 16384) >> 15;
}

// Plain reference of the reduction over the whole frame.
void reference(const RawFrame& f, int32_t black, std::vector<int>* y, std::vector<int>* u,
               std::vector<int>* v, int32_t gains[2]) {
  // Cells come in pairs, so the size is cut to a multiple of 16 samples: 53 x 35 gives 6 x 4
  // cells, and the remaining columns and rows are ignored.
  const int cols = 2 * (f.img.width / 16), rows = 2 * (f.img.height / 16);
  std::vector<int64_t> t[3];
  int64_t tot[3] = {0, 0, 0};
  for (int cy = 0; cy < rows; ++cy) {
    for (int cx = 0; cx < cols; ++cx) {
      int64_t sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 8; ++dy) {
        for (int dx = 0; dx < 8; ++dx) {
          const int x = 8 * cx + dx, yy = 8 * cy + dy;
          const char c = colourAt(f.img.format, x, yy);
          sum[c == 'R' ? 0 : (c == 'G' ? 1 : 2)] +=
              f.data[size_t(yy) * size_t(f.img.pitch[0] / 2) + size_t(x)];
        }
      }
      // An 8 x 8 cell holds 16 red, 32 green and 16 blue samples, so the black level is taken off
      // that many times. The results are signed and go negative when samples lie below it.
      const int64_t rr = sum[0] - 16 * int64_t(black);
      const int64_t gg = sum[1] - 32 * int64_t(black);
      const int64_t bb = sum[2] - 16 * int64_t(black);
      // Work values are four times the cell's mean: a red mean of 400 sums to 6400 and gives 1600.
      // Green has twice the samples and so shifts one bit more.
      t[0].push_back((rr + 2) >> 2);
      t[1].push_back((gg + 4) >> 3);
      t[2].push_back((bb + 2) >> 2);
      // Totals use a quarter of the mean and are rounded per cell before adding, so they can't be
      // computed from one frame-wide sum. A mean of 400 adds 100, while a cell sum of 20 adds (20
      // + 32) >> 6 = 0.
      tot[0] += (rr + 32) >> 6;
      tot[1] += (gg + 64) >> 7;
      tot[2] += (bb + 32) >> 6;
    }
  }
  for (int i = 0; i < 2; ++i) {
    // Gains are green over red and green over blue, with 1024 standing for 1.0. Dividing as
    // doubles lets a zero total give an infinity or NaN instead of a crash.
    const double q = 0.5 + double(tot[1]) / double(tot[i == 0 ? 0 : 2]) * 1024.0;
    // NaN has to be tested first: it fails both comparisons below and would reach the cast, which
    // is undefined for NaN and for values out of range.
    if (std::isnan(q)) {
      gains[i] = 0;
    } else if (q >= 2147483647.0) {
      gains[i] = INT32_MAX;
    } else if (q <= -2147483648.0) {
      gains[i] = INT32_MIN;
    } else {
      gains[i] = int32_t(q);
    }
  }
  for (size_t i = 0; i < t[0].size(); ++i) {
    // The product is 64-bit because a saturated gain would overflow 32 bits. Adding 128 before a
    // shift by 10 rounds up only from a fraction of 7/8, so this constant must match the reduction
    // exactly.
    const int r = clamp12((gains[0] * t[0][i] + 128) >> 10);
    const int g = clamp12(t[1][i]);
    const int b = clamp12((gains[1] * t[2][i] + 128) >> 10);
    // Luminance is built from the clamped channels, so it fits 12 bits: the top 4 go to the U
    // plane and the low 8 to V. 3200 is stored as 12 and 128.
    const int l = (r + 2 * g + b + 2) >> 2;
    y->push_back(displayLuma(r, g, b));
    u->push_back(l >> 8);
    v->push_back(l & 255);
  }
}

TEST(DownscaleBayer, RandomFramesMatchTheReference) {
  for (uint32_t format : kBayerFormats) {
    for (int32_t black : {0, 37}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << "format 0x" << format << std::dec << " black " << black);
      RawFrame f(format, 53, 35);
      // The seed depends on format and black level, so each combination has its own repeatable
      // frame. Padding and leftover columns are random as well, so reading them would change the
      // sums.
      vtrtest::Rng rng(format + uint32_t(black));
      for (auto& s : f.data) s = uint16_t(rng.below(1024));
      Thumb t(6, 4);
      // stats carries the black level in and the gains out. The -1 values show whether both gains
      // were written.
      int32_t stats[3] = {black, -1, -1};
      ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
      std::vector<int> y, u, v;
      int32_t gains[2];
      reference(f, black, &y, &u, &v, gains);
      EXPECT_EQ(stats[0], black);
      EXPECT_EQ(stats[1], gains[0]);
      EXPECT_EQ(stats[2], gains[1]);
      for (int cy = 0; cy < 4; ++cy) {
        for (int cx = 0; cx < 6; ++cx) {
          const size_t i = size_t(cy * 6 + cx);
          ASSERT_EQ(t.at(0, cx, cy), y[i]) << cx << ", " << cy;
          ASSERT_EQ(t.at(1, cx, cy), u[i]) << cx << ", " << cy;
          ASSERT_EQ(t.at(2, cx, cy), v[i]) << cx << ", " << cy;
        }
      }
      EXPECT_EQ(t.at(0, 6, 0), 0xA5);  // nothing past the reduced width
      EXPECT_EQ(t.at(0, 0, 4), 0xA5);
    }
  }
}

// Random sizes and pitches, samples of the full 16-bit range, black levels
// of every size: the column sums summed down first give the reference's
// bytes and gains, and so do the plain row loops.
TEST(DownscaleBayer, RandomSizesAndFullRangeSamplesMatchTheReference) {
  vtrtest::Rng rng(77);
  for (int trial = 0; trial < 16; ++trial) {
    const uint32_t format = kBayerFormats[trial % 4];
    // Both sizes start at 16, so there is at least one pair of cells in each direction and the
    // totals aren't empty.
    const int32_t w = 16 + int32_t(rng.below(200)), h = 16 + int32_t(rng.below(60));
    const int32_t black = trial % 3 == 0 ? 0 : int32_t(rng.below(3000));
    const uint32_t top = trial % 2 == 0 ? 1024 : 65536;
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << w << "x" << h << " black "
                                    << black << " samples below " << top);
    RawFrame f(format, w, h, int32_t(rng.below(5)));
    for (auto& sample : f.data) sample = uint16_t(rng.below(top));
    const int32_t cols = 2 * (w / 16), rows = 2 * (h / 16);
    std::vector<int> y, u, v;
    int32_t gains[2];
    reference(f, black, &y, &u, &v, gains);
    // Both row implementations are held to one reference, which is computed once, so they must
    // agree with each other as well.
    for (bool plain : {false, true}) {
      SCOPED_TRACE(plain ? "plain rows" : "fast rows");
      Thumb t(cols, rows);
      int32_t stats[3] = {black, -1, -1};
      if (plain) {
        // Has to be a named object: it lives to the end of this block and so covers the call,
        // where a temporary would be gone before it.
        vtrtest::PlainRows plainRows;
        ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
      } else {
        ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
      }
      EXPECT_EQ(stats[1], gains[0]);
      EXPECT_EQ(stats[2], gains[1]);
      for (int cy = 0; cy < rows; ++cy) {
        for (int cx = 0; cx < cols; ++cx) {
          const size_t i = size_t(cy * cols + cx);
          ASSERT_EQ(t.at(0, cx, cy), y[i]) << cx << ", " << cy;
          ASSERT_EQ(t.at(1, cx, cy), u[i]) << cx << ", " << cy;
          ASSERT_EQ(t.at(2, cx, cy), v[i]) << cx << ", " << cy;
        }
      }
    }
  }
}

TEST(DownscaleBayer, HandWorkedCellsRoundTheWorkValues) {
  // R 400, G 800, B 200: tR 1600, tG 3200, tB 800; totals 400, 800, 200;
  // gains 2048 and 4096; r = g = b = 3200, L 3200 (U 12, V 128).
  // One red sample of 402 in cell (1, 0): R = 6402, tR = 1601, r = 3202,
  // L = 3201 (V 129).
  RawFrame f(IMG_FMT_BAYER16_RGGB, 16, 16);
  f.fill(400, 800, 200);
  // The higher sample changes its cell but not the gain: the cell's total is (6402 + 32) >> 6 =
  // 100, the same as with 6400.
  f.at(8, 0) = 402;
  Thumb t(2, 2);
  int32_t stats[3] = {0, 0, 0};
  ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
  EXPECT_EQ(stats[1], 2048);
  EXPECT_EQ(stats[2], 4096);
  EXPECT_EQ(displayLuma(3200, 3200, 3200), 229);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      const bool bumped = x == 1 && y == 0;
      // Red alone goes up to 3202 here, since green and blue keep their values in that cell.
      EXPECT_EQ(t.at(0, x, y), bumped ? displayLuma(3202, 3200, 3200) : 229);
      EXPECT_EQ(t.at(1, x, y), 12);
      EXPECT_EQ(t.at(2, x, y), bumped ? 129 : 128);
    }
  }
}

TEST(DownscaleBayer, SwappedCellSwapsTheGainsNotTheLuminance) {
  RawFrame a(IMG_FMT_BAYER16_RGGB, 32, 32);
  vtrtest::Rng rng(5);
  for (auto& s : a.data) s = uint16_t(rng.below(1024));
  RawFrame b = a;
  b.img.format = IMG_FMT_BAYER16_BGGR;
  // Copying the struct copied the pointer too; without this line b would read a's samples. They
  // are equal now, but b would no longer own what it tests.
  b.img.plane[0] = reinterpret_cast<uint8_t*>(b.data.data());
  Thumb ta(4, 4), tb(4, 4);
  int32_t sa[3] = {0, 0, 0}, sb[3] = {0, 0, 0};
  ASSERT_EQ(imgDownscale(&a.img, &ta.img, nullptr, 8, sa), HDR_OK);
  ASSERT_EQ(imgDownscale(&b.img, &tb.img, nullptr, 8, sb), HDR_OK);
  EXPECT_EQ(sa[1], sb[2]);
  EXPECT_EQ(sa[2], sb[1]);
  // Swapping the cell exchanges red and blue, and luminance weights those two equally. The display
  // luma plane isn't compared because its weights for red and blue differ.
  EXPECT_EQ(ta.planes[1], tb.planes[1]);
  EXPECT_EQ(ta.planes[2], tb.planes[2]);
}

TEST(DownscaleBayer, UniformColoursByHand) {
  struct Case {
    const char* what;
    int r, g, b, black;
    int32_t gain;  // both gains
    int y, u, v;
  } cases[] = {
      // tR = tG = tB = 2048, gains 1024, L = 2048, Y = outputLut12[2048].
      {"all 512", 512, 512, 512, 0, 1024, 188, 8, 0},
      // Means above 8191 would wrap 16-bit work values; all channels 4095.
      {"all 60000", 60000, 60000, 60000, 0, 1024, displayLuma(4095, 4095, 4095), 15, 255},
      // x / 0 saturates up; r = b = 0; g = 3200, L 1600.
      {"green only", 0, 800, 0, 0, INT32_MAX, displayLuma(0, 3200, 0), 6, 64},
      // 0 / 0 gives 0.
      {"zeros", 0, 0, 0, 0, 0, 0, 0, 0},
      // Red and blue at the black level, green below it: -x / 0 saturates down.
      {"green below black", 100, 0, 100, 100, INT32_MIN, 0, 0, 0},
      // Black level above every sample: the green total rounds to 0 (gains
      // 0.5 -> 0) and all channels clamp to 0.
      {"black 1000", 900, 999, 10, 1000, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // GBRG starts with green, so a reduction that took every cell for RGGB would mix up the
    // colours in the rows where they differ.
    RawFrame f(IMG_FMT_BAYER16_GBRG, 64, 32);  // 8 x 4 cells
    f.fill(c.r, c.g, c.b);
    Thumb t(8, 4);
    // The gains start at 7, a value no case expects, so a call that leaves them alone fails.
    int32_t stats[3] = {c.black, 7, 7};
    ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
    EXPECT_EQ(stats[0], c.black);
    EXPECT_EQ(stats[1], c.gain);
    EXPECT_EQ(stats[2], c.gain);
    EXPECT_EQ(t.at(0, 8, 0), 0xA5);
    EXPECT_EQ(t.at(0, 0, 4), 0xA5);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(t.at(0, x, y), c.y);
        EXPECT_EQ(t.at(1, x, y), c.u);
        EXPECT_EQ(t.at(2, x, y), c.v);
      }
    }
  }
  // Pins the table entry behind the literal 188 in the first case, so a changed table is told
  // apart from a changed reduction.
  EXPECT_EQ(kHdrOutputLut12[2048], 188);
}

TEST(DownscaleBayer, HugeGainTimesAWorkValueStaysClamped) {
  // One red and one blue sample of 20 per cell: tR = tB = 5 but the totals
  // round to 0, so both gains saturate and r = b = 4095 without overflow.
  RawFrame f(IMG_FMT_BAYER16_RGGB, 16, 16);
  f.fill(0, 800, 0);
  for (int cy = 0; cy < 2; ++cy) {
    for (int cx = 0; cx < 2; ++cx) {
      // A cell sum of 20 gives a work value of (20 + 2) >> 2 = 5, while its total rounds to 0. The
      // green total is positive, so the ratio is infinite, and INT32_MAX times 5 no longer fits 32
      // bits.
      f.at(8 * cx, 8 * cy) = 20;          // red
      f.at(8 * cx + 1, 8 * cy + 1) = 20;  // blue
    }
  }
  Thumb t(2, 2);
  int32_t stats[3] = {0, 0, 0};
  ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
  EXPECT_EQ(stats[1], INT32_MAX);
  EXPECT_EQ(stats[2], INT32_MAX);
  // L = (4095 + 6400 + 4095 + 2) >> 2 = 3648: U 14, V 64.
  EXPECT_EQ(t.at(1, 1, 1), 14);
  EXPECT_EQ(t.at(2, 1, 1), 64);
  EXPECT_EQ(t.at(0, 1, 1), displayLuma(4095, 3200, 4095));
}

TEST(DownscaleBayer, NoWholeCellWritesZeroGainsOnly) {
  // Width 15 gives 2 * (15 / 16) = 0 columns, although 40 rows would be enough for 4.
  RawFrame f(IMG_FMT_BAYER16_RGGB, 15, 40);
  f.fill(512, 512, 512);
  Thumb t(2, 2);
  int32_t stats[3] = {0, 5, 5};
  // Having nothing to reduce counts as success, and the gains are still set to 0 so the caller
  // doesn't read old ones.
  ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
  EXPECT_EQ(stats[1], 0);
  EXPECT_EQ(stats[2], 0);
  EXPECT_TRUE(t.untouched());
}

TEST(DownscaleBayer, MissingStatsOrMemoryAreReported) {
  RawFrame f(IMG_FMT_BAYER16_RGGB, 32, 32);
  f.fill(512, 512, 512);
  Thumb t(4, 4);
  EXPECT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  EXPECT_TRUE(t.untouched());
  // Declared after the frame and the thumbnail, so their buffers are allocated before it starts.
  vtrtest::HeapLeakCheck leaks;
  int32_t stats[3] = {0, 77, 88};
  {
    vtrtest::FailNthAlloc fail(1);
    EXPECT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_ERR_NOMEM);
  }
  EXPECT_TRUE(t.untouched());
  // On failure the old gains stay, so they may be stored only once the memory has been obtained.
  EXPECT_EQ(stats[1], 77);
  EXPECT_EQ(stats[2], 88);
  // The inner block has ended and with it the forced failure. The same arguments now succeed, so
  // the failed call left nothing that blocks a retry.
  EXPECT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, stats), HDR_OK);
  EXPECT_EQ(stats[1], 1024);
}

}  // namespace
