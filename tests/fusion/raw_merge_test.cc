// The RAW merge: the row worker by hand, the crop on a hand-filled engine,
// row by row against a model of the six full-size planes, every allocation
// failing, the eight bands through the band worker on threads, and whole
// runs through the seam.
#include "fusion/raw_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "fusion/blend_fixture.h"
#include "image/upscale.h"
#include "support/fast_rows.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::BlendRun;
using vtrtest::Burst;
using vtrtest::Rng;
using vtrtest::Scene;
using vtrtest::TestPool;
using vtrtest::View;

constexpr size_t kPoolBytes = size_t(32) << 20;

// 32768 / n, entry 0 = 0, as the engine makes it.
std::vector<uint32_t> Reciprocals() {
  std::vector<uint32_t> lut(kHdrReciprocalEntries, 0);
  for (int32_t n = 1; n < kHdrReciprocalEntries; ++n) lut[size_t(n)] = uint32_t(32768 / n);
  return lut;
}

// One sample through the worker: weights and gains by role (reference,
// darkest, brightest), samples by frame index 0, 1, 2 = reference, darkest,
// brightest; gainRow 0 means no gain row.
uint16_t MergeOne(const int16_t w[3], const int16_t g[3], const uint16_t x[3], uint16_t rowGain) {
  static const std::vector<uint32_t> lut = Reciprocals();
  HdrEngine e{};
  e.reciprocalLut = const_cast<uint32_t*>(lut.data());
  e.refIndex = 0;
  e.darkIndex = 1;
  e.brightIndex = 2;
  const int16_t* weights[3] = {&w[0], &w[1], &w[2]};
  const int16_t* gains[3] = {&g[0], &g[1], &g[2]};
  uint16_t samples[3] = {x[0], x[1], x[2]};
  uint16_t* rows[3] = {&samples[0], &samples[1], &samples[2]};
  uint16_t out = 0xBEEF;
  EXPECT_EQ(fusMergeRawRow(&e, rowGain != 0 ? &rowGain : nullptr, &out, 1, weights, gains, rows),
            HDR_OK);
  return out;
}

// Worked values of the per-sample rule.
TEST(RawMergeRow, ByHand) {
  struct Case {
    const char* what;
    int16_t w[3], g[3];
    uint16_t x[3];
    uint16_t rowGain;
    uint16_t want;
  };
  const Case cases[] = {
      {"zero weights", {0, 0, 0}, {128, 128, 128}, {700, 800, 900}, 0, 64},
      {"reference alone keeps 64", {256, 0, 0}, {128, 0, 0}, {64, 0, 0}, 0, 64},
      {"reference alone keeps 65", {256, 0, 0}, {128, 0, 0}, {65, 0, 0}, 0, 65},
      {"reference alone keeps 500", {256, 0, 0}, {128, 0, 0}, {500, 9, 9}, 0, 500},
      {"reference alone keeps 1023", {256, 0, 0}, {128, 0, 0}, {1023, 0, 0}, 0, 1023},
      {"below black: 30", {256, 0, 0}, {128, 0, 0}, {30, 0, 0}, 0, 30},
      {"gain 2: 64 + 2 x 436", {256, 0, 0}, {256, 0, 0}, {500, 0, 0}, 0, 936},
      {"weights 128, 64, 64", {128, 64, 64}, {128, 128, 128}, {700, 700, 700}, 0, 700},
      {"darkest alone", {0, 256, 0}, {0, 128, 0}, {100, 321, 999}, 0, 321},
      {"brightest alone", {0, 0, 256}, {0, 0, 128}, {100, 321, 999}, 0, 999},
      {"three full weights", {256, 256, 256}, {128, 128, 128}, {1023, 1023, 1023}, 0, 1008},
      {"single weight 255", {255, 0, 0}, {128, 0, 0}, {1023, 0, 0}, 0, 1019},
      {"v = 959 is white", {256, 0, 0}, {128, 0, 0}, {1023, 0, 0}, 0, 1023},
      {"v = 958", {256, 0, 0}, {128, 0, 0}, {1022, 0, 0}, 0, 1022},
      {"v above white", {256, 0, 0}, {256, 0, 0}, {600, 0, 0}, 0, 1023},
      {"v = -64 is 0", {256, 0, 0}, {128, 0, 0}, {0, 0, 0}, 0, 0},
      {"v = -63", {256, 0, 0}, {128, 0, 0}, {1, 0, 0}, 0, 1},
      {"v below -64", {256, 0, 0}, {256, 0, 0}, {0, 0, 0}, 0, 0},
      {"gain 32767 on 1023", {256, 0, 0}, {32767, 0, 0}, {1023, 0, 0}, 0, 1023},
      {"gain 32767 on 65535", {256, 256, 256}, {32767, 32767, 32767}, {65535, 65535, 65535}, 0,
       1023},
      {"gain -32768 on 65535", {256, 256, 256}, {-32768, -32768, -32768}, {65535, 65535, 65535}, 0,
       0},
      {"negative weight sum", {-10, 5, 0}, {128, 128, 128}, {700, 700, 700}, 0, 64},
      // 16000 + 16000: past the table, q = 32768 / 32000 = 1.
      {"sum past the table", {16000, 16000, 0}, {128, 128, 128}, {1023, 1023, 0}, 0, 1000},
      {"sum past 32768", {20000, 20000, 0}, {128, 128, 128}, {1023, 1023, 0}, 0, 64},
      {"row gain 1024", {256, 0, 0}, {128, 0, 0}, {300, 0, 0}, 1024, 300},
      {"row gain 1023", {256, 0, 0}, {128, 0, 0}, {300, 0, 0}, 1023, 300},
      // (2048 x 236 + 512) >> 10 = 472 on the black-free value.
      {"row gain 2048", {256, 0, 0}, {128, 0, 0}, {300, 0, 0}, 2048, 536},
      {"row gain 65535 on white", {256, 0, 0}, {32767, 0, 0}, {65535, 0, 0}, 65535, 1023},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeOne(c.w, c.g, c.x, c.rowGain), c.want) << c.what;
  }
}

// Over every 10-bit sample: weights summing to 256 on equal samples keep
// X; (256, 256, 256) lose at most 15 codes and a single 255 at most 4, never
// gaining.
TEST(RawMergeRow, NormalisationLosses) {
  struct Case {
    int16_t w[3];
    int32_t maxLoss;
  };
  const Case cases[] = {
      {{256, 0, 0}, 0}, {{100, 100, 56}, 0}, {{0, 128, 128}, 0}, {{256, 256, 256}, 15},
      {{255, 0, 0}, 4}, {{0, 0, 255}, 4},
  };
  const int16_t g[3] = {128, 128, 128};
  for (const Case& c : cases) {
    int32_t worst = 0;
    for (int32_t x = 64; x <= 1023; ++x) {
      const uint16_t s[3] = {uint16_t(x), uint16_t(x), uint16_t(x)};
      const int32_t loss = x - MergeOne(c.w, g, s, 0);
      ASSERT_GE(loss, 0) << x;
      worst = std::max(worst, loss);
    }
    EXPECT_EQ(worst, c.maxLoss) << c.w[0] << "," << c.w[1] << "," << c.w[2];
  }
}

// n random samples a frame (0..1023), weights 0..299 and gains 0..1199 a
// role, rows by frame index, for the worker.
struct RandomRow {
  std::vector<uint32_t> lut = Reciprocals();
  HdrEngine e{};
  int32_t n;
  std::vector<int16_t> w, g;
  std::vector<uint16_t> x;
  const int16_t* weights[3];
  const int16_t* gains[3];
  uint16_t* rows[3];

  RandomRow(int32_t count, uint32_t seed, int32_t ref, int32_t dark, int32_t bright)
      : n(count), w(3 * size_t(count)), g(3 * size_t(count)), x(3 * size_t(count)) {
    e.reciprocalLut = lut.data();
    e.refIndex = ref;
    e.darkIndex = dark;
    e.brightIndex = bright;
    Rng rng(seed);
    for (size_t i = 0; i < w.size(); ++i) {
      w[i] = int16_t(rng.below(300));
      g[i] = int16_t(rng.below(1200));
      x[i] = uint16_t(rng.below(1024));
    }
    for (int32_t k = 0; k < 3; ++k) {
      weights[k] = &w[size_t(k) * size_t(n)];
      gains[k] = &g[size_t(k) * size_t(n)];
      rows[k] = &x[size_t(k) * size_t(n)];
    }
  }
};

// A row of 700 samples (three chunks of the worker) whose middle chunk
// holds one sample out of the 32-bit range (negative weight, gain 30000 on
// 65535) equals its samples merged one by one, with and without a row gain.
TEST(RawMergeRow, RowEqualsItsSamples) {
  RandomRow r(700, 7, 0, 1, 2);
  const int32_t n = r.n;
  r.w[300] = -40;
  r.g[size_t(n) + 400] = 30000;
  r.x[size_t(n) + 400] = 65535;
  Rng rng(8);
  std::vector<uint16_t> rowGain(static_cast<size_t>(n));
  for (uint16_t& v : rowGain) v = uint16_t(rng.below(3000));
  for (bool withGain : {false, true}) {
    SCOPED_TRACE(withGain);
    std::vector<uint16_t> out(static_cast<size_t>(n));
    fusMergeRawRow(&r.e, withGain ? rowGain.data() : nullptr, out.data(), n, r.weights, r.gains,
                   r.rows);
    for (int32_t i = 0; i < n; ++i) {
      const int16_t wi[3] = {r.weights[0][i], r.weights[1][i], r.weights[2][i]};
      const int16_t gi[3] = {r.gains[0][i], r.gains[1][i], r.gains[2][i]};
      const uint16_t xi[3] = {r.rows[0][i], r.rows[1][i], r.rows[2][i]};
      ASSERT_EQ(out[size_t(i)], MergeOne(wi, gi, xi, withGain ? rowGain[size_t(i)] : 0)) << i;
    }
  }
}

// The fast form of the worker equals its reference loops on rows whose
// chunks mix samples of the real ranges with ones of any weight, gain and
// sample value (so that some chunks need 64-bit sums and some 32-bit sums
// come near 2^31), with and without a row gain.
TEST(RawMergeRow, FastEqualsTheReferenceLoops) {
  Rng rng(19);
  for (int32_t n : {1, 7, 255, 256, 700, 1031}) {
    RandomRow r(n, uint32_t(n), 1, 0, 2);
    for (size_t i = 0; i < r.w.size(); ++i) {
      const uint32_t pick = rng.below(8);
      if ((i % size_t(n)) / 256 % 2 == 0) {
        // Chunks that stay narrow, with gained samples near 2^16.
        if (pick < 2) {
          r.w[i] = int16_t(rng.below(32768));
          r.g[i] = int16_t(8000 + rng.below(192));
          r.x[i] = uint16_t(1087 - rng.below(8));
        }
        continue;
      }
      if (pick == 0) r.w[i] = int16_t(rng.below(32768));
      if (pick == 1) r.g[i] = int16_t(rng.next());
      if (pick == 2) r.x[i] = uint16_t(rng.next());
      if (pick == 3) r.w[i] = int16_t(-int32_t(rng.below(100)));
    }
    std::vector<uint16_t> rowGain(static_cast<size_t>(n));
    for (uint16_t& v : rowGain) v = uint16_t(rng.below(4096));
    for (bool withGain : {false, true}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " gain " << withGain);
      const uint16_t* g = withGain ? rowGain.data() : nullptr;
      std::vector<uint16_t> fast(static_cast<size_t>(n)), plain(fast);
      fusMergeRawRow(&r.e, g, fast.data(), n, r.weights, r.gains, r.rows);
      {
        vtrtest::PlainRows off;
        fusMergeRawRow(&r.e, g, plain.data(), n, r.weights, r.gains, r.rows);
      }
      ASSERT_EQ(fast, plain);
    }
  }
}

// A row merged over its own reference row equals the same row merged into
// another buffer, with the reference at frame index 2.
TEST(RawMergeRow, InPlaceEqualsApart) {
  RandomRow r(97, 5, 2, 0, 1);
  std::vector<uint16_t> apart(static_cast<size_t>(r.n));
  fusMergeRawRow(&r.e, nullptr, apart.data(), r.n, r.weights, r.gains, r.rows);
  fusMergeRawRow(&r.e, nullptr, r.rows[2], r.n, r.weights, r.gains, r.rows);
  EXPECT_EQ(std::vector<uint16_t>(r.rows[2], r.rows[2] + r.n), apart);
}

// A hand-filled engine with what fusMergeRaw reads: count frames of w x h
// samples (pitch 2 w + 16 bytes), ghost grids and compact Q7 gain grids.
struct RawSet {
  int32_t w, h;
  std::vector<uint32_t> lut = Reciprocals();
  std::unique_ptr<HdrEngine> e = std::make_unique<HdrEngine>();
  std::vector<std::vector<uint16_t>> pixels;
  std::vector<PlanarImage> frames;
  std::vector<uint16_t> ghost, gains;
  int64_t cells = 0, nodes = 0;

  RawSet(int32_t width, int32_t height, int32_t count, int32_t ref, int32_t dark, int32_t bright)
      : w(width), h(height) {
    const int32_t pitch = 2 * w + 16;
    for (int32_t i = 0; i < count; ++i) {
      pixels.emplace_back(size_t(pitch / 2) * size_t(h), uint16_t(0));
      PlanarImage f{};
      f.format = IMG_FMT_BAYER16_RGGB;
      f.width = w;
      f.height = h;
      f.pitch[0] = pitch;
      f.plane[0] = reinterpret_cast<uint8_t*>(pixels.back().data());
      frames.push_back(f);
    }
    e->workFrames = frames.data();
    e->frameCount = count;
    e->refIndex = ref;
    e->darkIndex = dark;
    e->brightIndex = bright;
    e->reciprocalLut = lut.data();
    e->blockColsPadded = (w + 31) / 32 + 2;
    e->blockRowsPadded = (h + 31) / 32 + 2;
    e->offsetGridWidth = 2 * (w / 16);
    e->offsetGridHeight = 2 * (h / 16);
    cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    nodes = int64_t(e->offsetGridWidth) * e->offsetGridHeight;
    ghost.assign(size_t(3 * cells), 0);
    gains.assign(size_t(3 * nodes), 128);
    e->ghostGrid0 = ghost.data();
    e->ghostGrid1 = ghost.data() + cells;
    e->ghostGrid2 = ghost.data() + 2 * cells;
    for (int32_t k = 0; k < 3; ++k) e->lumaOffsetGrids[k] = gains.data() + k * nodes;
  }
  uint16_t& at(int32_t frame, int32_t x, int32_t y) {
    return pixels[size_t(frame)][size_t(y) * size_t(frames[0].pitch[0] / 2) + size_t(x)];
  }
  void crop(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    e->cropRect[0] = top;
    e->cropRect[1] = left;
    e->cropRect[2] = bottom;
    e->cropRect[3] = right;
  }
  void randomSamples(uint32_t seed) {
    Rng rng(seed);
    for (std::vector<uint16_t>& p : pixels) {
      for (uint16_t& v : p) v = uint16_t(rng.below(1024));
    }
  }
  // Plane 0 of frame f, w samples a row.
  std::vector<uint16_t> plane(int32_t f) {
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) out.push_back(at(f, x, y));
    }
    return out;
  }
};

// Samples inside the crop stay, outside become 64 (the reference's weight
// alone, gains 1); the rectangle is clamped to the frame.
TEST(RawMerge, CropRectangle) {
  struct Case {
    const char* what;
    int32_t top, left, bottom, right;
    int32_t y0, x0, y1, x1;  // what stays
  };
  const Case cases[] = {
      {"inside", 8, 16, 40, 48, 8, 16, 40, 48},
      {"whole frame", 0, 0, 48, 64, 0, 0, 48, 64},
      {"empty width", 8, 30, 40, 30, 0, 0, 0, 0},
      {"empty height", 20, 0, 20, 64, 0, 0, 0, 0},
      {"inverted", 40, 8, 8, 56, 0, 0, 0, 0},
      {"past every edge", -20, -30, 100, 200, 0, 0, 48, 64},
      {"partly out", 40, 40, 90, 90, 40, 40, 48, 64},
      {"wholly out", 60, 70, 80, 90, 0, 0, 0, 0},
      {"never set", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSet s(64, 48, 3, 1, 0, 2);
    s.randomSamples(3);
    for (int64_t i = 0; i < s.cells; ++i) s.ghost[size_t(i)] = 256;  // ghostGrid0: the reference
    s.crop(c.top, c.left, c.bottom, c.right);
    const std::vector<uint16_t> before = s.plane(1);
    const std::vector<uint16_t> dark = s.plane(0);
    ASSERT_EQ(fusMergeRaw(nullptr, s.e.get()), HDR_OK);
    for (int32_t y = 0; y < s.h; ++y) {
      for (int32_t x = 0; x < s.w; ++x) {
        const bool kept = y >= c.y0 && y < c.y1 && x >= c.x0 && x < c.x1;
        const uint16_t want = kept ? before[size_t(y * s.w + x)] : 64;
        ASSERT_EQ(s.at(1, x, y), want) << x << "," << y;
      }
    }
    EXPECT_EQ(s.plane(0), dark);
  }
}

// The merge as written for whole planes: six zeroed planes, each enlarged
// over the crop by imgUpscaleU16 (the ghost grids from cell (1, 1) with
// their full cell counts), then the per-sample rule in 32 bits (the inputs
// keep it from overflowing) and 64 outside the crop.
std::vector<uint16_t> WholePlaneModel(RawSet& s) {
  HdrEngine& e = *s.e;
  const int32_t w = s.w, h = s.h;
  const int32_t* c = e.cropRect;  // top, left, bottom, right
  const ImgRect rect{c[1], c[0], c[3], c[2]};
  std::vector<int16_t> planes[6];
  const uint16_t* ghost[3] = {e.ghostGrid0, e.ghostGrid1, e.ghostGrid2};
  const int32_t cols = e.blockColsPadded, rows = e.blockRowsPadded;
  const int32_t gw = e.offsetGridWidth, gh = e.offsetGridHeight;
  for (int32_t k = 0; k < 3; ++k) {
    planes[k].assign(size_t(w) * size_t(h), 0);
    planes[3 + k].assign(size_t(w) * size_t(h), 0);
    imgUpscaleU16(planes[k].data(), w, h, w, reinterpret_cast<const int16_t*>(ghost[k]) + cols + 1,
                  cols, rows, cols, &rect, 5);
    imgUpscaleU16(planes[3 + k].data(), w, h, w,
                  reinterpret_cast<const int16_t*>(e.lumaOffsetGrids[k]), gw, gh, gw, &rect, 3);
  }
  const int32_t frame[3] = {e.refIndex, e.darkIndex, e.brightIndex};
  std::vector<uint16_t> out(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * size_t(w) + size_t(x);
      if (y < c[0] || y >= c[2] || x < c[1] || x >= c[3]) {
        out[i] = 64;
        continue;
      }
      const int32_t q = int32_t(e.reciprocalLut[planes[0][i] + planes[1][i] + planes[2][i]]);
      int32_t v = 0;
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t t = (planes[3 + k][i] * (int32_t(s.at(frame[k], x, y)) - 64)) >> 7;
        v += (q * planes[k][i]) * t;
      }
      v = (v >> 15) + 64;
      out[i] = uint16_t(std::clamp(v, 0, 1023));
    }
  }
  return out;
}

uint32_t Fnv1a(uint32_t h, const std::vector<uint16_t>& v) {
  for (uint16_t x : v) {
    h = (h ^ (x & 0xFFu)) * 16777619u;
    h = (h ^ (x >> 8)) * 16777619u;
  }
  return h;
}

// Row by row equals the whole-plane model byte for byte on a 264 x 200 set
// with random samples, weights 0..256 and gains 0..1023, for a crop from
// registration, the whole frame (the gain grid ends at column 256, so the
// last columns repeat) and a crop that starts right of the gain grid's last
// interpolated column; the results' checksum is fixed (host and ARM).
TEST(RawMerge, RowByRowEqualsWholePlanes) {
  struct Crop {
    int32_t top, left, bottom, right;
  };
  const Crop crops[] = {{16, 16, 192, 256}, {0, 0, 200, 264}, {37, 250, 150, 264},
                        {-8, -8, 300, 300}};
  uint32_t checksum = 2166136261u;
  for (const Crop& c : crops) {
    SCOPED_TRACE(testing::Message() << c.top << "," << c.left << "," << c.bottom << "," << c.right);
    RawSet s(264, 200, 3, 1, 0, 2);
    s.randomSamples(11);
    Rng rng(12);
    for (uint16_t& g : s.ghost) g = uint16_t(rng.below(257));
    for (uint16_t& g : s.gains) g = uint16_t(rng.below(1024));
    s.crop(c.top, c.left, c.bottom, c.right);
    const std::vector<uint16_t> want = WholePlaneModel(s);
    ASSERT_EQ(fusMergeRaw(nullptr, s.e.get()), HDR_OK);
    const std::vector<uint16_t> got = s.plane(1);
    ASSERT_EQ(got, want);
    checksum = Fnv1a(checksum, got);
  }
  EXPECT_EQ(checksum, 982545404u);
}

// Every allocation failing in turn: HDR_ERR_NOMEM with the reference
// unchanged and nothing left in the pool; otherwise 0.
TEST(RawMerge, EveryAllocationFailure) {
  RawSet s(64, 48, 2, 1, 0, 1);
  s.randomSamples(21);
  for (uint16_t& g : s.ghost) g = 200;
  s.crop(8, 8, 40, 56);
  const std::vector<uint16_t> before = s.plane(1);
  vtrtest::ForEachAllocFailure(
      [&](CvxMemHandle mem) {
        for (int32_t y = 0; y < s.h; ++y) {
          for (int32_t x = 0; x < s.w; ++x) s.at(1, x, y) = before[size_t(y * s.w + x)];
        }
        return fusMergeRaw(mem, s.e.get());
      },
      [&](int32_t rc, int64_t n, bool injected) {
        if (injected) {
          EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
          EXPECT_EQ(s.plane(1), before) << n;
        } else {
          EXPECT_EQ(rc, HDR_OK) << n;
        }
      });
}

// Missing inputs: HDR_ERR_NOMEM before anything is written.
TEST(RawMerge, MissingInputs) {
  RawSet s(64, 48, 3, 0, 1, 2);
  s.randomSamples(4);
  s.crop(0, 0, 48, 64);
  const std::vector<uint16_t> before = s.plane(0);
  EXPECT_EQ(fusMergeRaw(nullptr, nullptr), HDR_ERR_NOMEM);
  auto expectRefused = [&](const char* what) {
    EXPECT_EQ(fusMergeRaw(nullptr, s.e.get()), HDR_ERR_NOMEM) << what;
    EXPECT_EQ(s.plane(0), before) << what;
  };
  s.e->ghostGrid2 = nullptr;
  expectRefused("ghost grid");
  s.e->ghostGrid2 = s.ghost.data() + 2 * s.cells;
  s.e->lumaOffsetGrids[1] = nullptr;
  expectRefused("gain grid");
  s.e->lumaOffsetGrids[1] = s.gains.data() + s.nodes;
  s.e->brightIndex = 3;
  expectRefused("role");
  s.e->brightIndex = 2;
  s.frames[2].width = 62;
  expectRefused("frame size");
  s.frames[2].width = 64;
  s.frames[1].pitch[0] = 100;
  expectRefused("pitch");
  s.frames[1].pitch[0] = s.frames[0].pitch[0];
  EXPECT_EQ(fusMergeRaw(nullptr, s.e.get()), HDR_OK);
}

// 264 x 320 RGGB frames prepared through the seam with mixed weights and
// random gains, ready for the merge or the band blend.
struct RawBands {
  TestPool pool{kPoolBytes};
  Scene scene{31};
  Burst burst{scene, {View{}, View{1.0, 2, -1}, View{}}, 264, 320, IMG_FMT_BAYER16_RGGB};
  BlendRun run{pool.mem()};

  RawBands() {
    EXPECT_EQ(run.prepare(burst), HDR_OK);
    EXPECT_EQ(run.neutralPlanning([](int32_t role, int32_t x, int32_t y) {
      return uint16_t((x * 37 + y * 11 + role * 101) % 257);
    }),
              HDR_OK);
    Rng rng(32);
    const int64_t nodes = int64_t(run->offsetGridWidth) * run->offsetGridHeight;
    for (uint16_t* g : run->lumaOffsetGrids) {
      for (int64_t i = 0; i < nodes; ++i) g[i] = uint16_t(64 + rng.below(200));
    }
    EXPECT_EQ(run.blendStages(), HDR_OK);
  }
  PlanarImage& ref() { return burst.images[size_t(run->refIndex)]; }
  std::vector<uint8_t> refBytes() {
    const PlanarImage& r = ref();
    return std::vector<uint8_t>(r.plane[0], r.plane[0] + size_t(r.pitch[0]) * size_t(r.height));
  }
  void restore(const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), ref().plane[0]);
  }
  BandRange band(int32_t index) {
    BandRange r{};
    hdrBandRows(run.get(), &r, index, HDR_BANDS);
    return r;
  }
  int32_t worker(const BandRange& band, CvxMemHandle mem = nullptr) {
    return hdrBandWorker(mem, &band, run.get(), run.frames(), nullptr, nullptr);
  }
};

// The eight bands on their threads write what fusMergeRaw writes (blendRect
// covers every row here); band 0 reports before rows 0 and 32 of its 40.
TEST(RawMergeBand, EightBandsEqualTheMerge) {
  RawBands b;
  ASSERT_EQ(b.run->blendRect[3], 320);
  const std::vector<uint8_t> before = b.refBytes();
  ASSERT_EQ(b.run.mergeRaw(), HDR_OK);
  const std::vector<uint8_t> merged = b.refBytes();
  ASSERT_NE(merged, before);
  b.restore(before);
  b.run->progress = 25;
  vtrtest::Reports reports;
  ASSERT_EQ(b.run.finalBlend(vtrtest::RecordReport, &reports), HDR_OK);
  EXPECT_EQ(b.refBytes(), merged);
  EXPECT_EQ(reports.values, (std::vector<int32_t>{25, 85}));
}

// Band 0 answered 6 at its first report: the blend returns 6 once every
// band is joined, band 0's rows stay, the other bands' rows are merged.
TEST(RawMergeBand, BandZeroCancels) {
  RawBands b;
  const std::vector<uint8_t> before = b.refBytes();
  ASSERT_EQ(b.run.mergeRaw(), HDR_OK);
  const std::vector<uint8_t> merged = b.refBytes();
  b.restore(before);
  vtrtest::Reports cancel;
  cancel.answer = HDR_CANCELLED;
  EXPECT_EQ(b.run.finalBlend(vtrtest::RecordReport, &cancel), HDR_CANCELLED);
  EXPECT_EQ(cancel.values, (std::vector<int32_t>{0}));
  const std::vector<uint8_t> after = b.refBytes();
  const size_t bandOne = size_t(b.band(1).firstRow) * size_t(b.ref().pitch[0]);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + long(bandOne), before.begin()));
  EXPECT_TRUE(std::equal(after.begin() + long(bandOne), after.end(), merged.begin() + long(bandOne)));
}

// A band whose six rows cannot be had prints "here no memory" and returns
// 4; a missing band buffer or frame plane, or a frame wider than the band
// buffers, 4; an empty band 0. None writes anything.
TEST(RawMergeBand, FailuresAndEmptyBand) {
  RawBands b;
  const std::vector<uint8_t> before = b.refBytes();
  const BandRange band = b.band(2);
  {
    vtrtest::FailNthAlloc fail(1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.worker(band), HDR_ERR_NOMEM);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "here no memory\n");
  }
  FusBandBuffers& buffers = b.run->fusBandBuffers[2];
  uint16_t* scratch = buffers.kernelScratch;
  buffers.kernelScratch = nullptr;
  EXPECT_EQ(b.worker(band), HDR_ERR_NOMEM);
  buffers.kernelScratch = scratch;
  uint16_t* mask = buffers.maskRow;
  buffers.maskRow = nullptr;
  EXPECT_EQ(b.worker(band), HDR_ERR_NOMEM);
  buffers.maskRow = mask;
  PlanarImage* f = b.run.frames();
  uint16_t* planes[3];
  for (int32_t i = 0; i < 3; ++i) planes[i] = reinterpret_cast<uint16_t*>(f[i].plane[0]);
  EXPECT_EQ(fusMergeRawBand(nullptr, &band, b.run.get(), planes, 272, 320, f[0].pitch[0],
                            b.run->blendRect, nullptr, nullptr, nullptr, nullptr, 0),
            HDR_ERR_NOMEM);
  planes[b.run->darkIndex] = nullptr;
  EXPECT_EQ(fusMergeRawBand(nullptr, &band, b.run.get(), planes, 264, 320, f[0].pitch[0],
                            b.run->blendRect, nullptr, nullptr, nullptr, nullptr, 0),
            HDR_ERR_NOMEM);
  EXPECT_EQ(b.worker(BandRange{2, 80, 80, 80}), HDR_OK);
  EXPECT_EQ(b.refBytes(), before);
  // With everything in place the same band merges its rows.
  EXPECT_EQ(b.worker(band), HDR_OK);
  EXPECT_NE(b.refBytes(), before);
}

// Whole runs through the seam on bursts of one exposure. Three identical
// frames with weights 128, 64, 64 (or the two-frame and one-frame sets with
// the reference's weight alone) give the reference back exactly inside the
// crop and 64 outside; one frame, whose registration sets no crop, is 64
// only from column 256 and row 192 on.
TEST(RawMergeSeam, IdenticalFramesGiveTheReferenceBack) {
  struct Case {
    int32_t count;
    vtrtest::WeightFn weights;
  };
  const Case cases[] = {
      {3, [](int32_t role, int32_t, int32_t) { return uint16_t(role == kFusRoleRef ? 128 : 64); }},
      {2, vtrtest::ReferenceOnly},
      {1, vtrtest::ReferenceOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    TestPool pool(kPoolBytes);
    Scene scene(41);
    Burst burst(scene, std::vector<View>(size_t(c.count)), 264, 200, IMG_FMT_BAYER16_RGGB);
    const std::vector<uint8_t> original(burst.frames[0].pixels);
    BlendRun run(pool.mem());
    const int64_t baseline = pool.live();
    ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {vtrtest::NeutralPlanning(c.weights)}), HDR_OK);
    const int32_t* crop = run->cropRect;  // top, left, bottom, right
    if (c.count == 1) {
      EXPECT_EQ(crop[0], 0);
      EXPECT_EQ(crop[1], 0);
      EXPECT_EQ(crop[2], 192);
      EXPECT_EQ(crop[3], 256);
    } else {
      EXPECT_GT(crop[0], 0);
      EXPECT_LT(crop[3], 264);
    }
    const PlanarImage& ref = burst.images[size_t(run->refIndex)];
    for (int32_t y = 0; y < 200; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(ref.plane[0] + y * ref.pitch[0]);
      const uint16_t* was = reinterpret_cast<const uint16_t*>(original.data() + y * ref.pitch[0]);
      for (int32_t x = 0; x < 264; ++x) {
        const bool inside = y >= crop[0] && y < crop[2] && x >= crop[1] && x < crop[3];
        ASSERT_EQ(row[x], inside ? was[x] : 64) << x << "," << y;
      }
    }
    run.release();
    EXPECT_EQ(pool.live(), baseline);
  }
}

// What the grid refinement's fallback leaves for RAW frames: the brightest
// frame's ghost cells 255, the others 0, gains 128, no displacement. The
// merge then gives the brightest frame (as registration left it) within 4
// codes, never above it, on a burst of three exposures.
TEST(RawMergeSeam, FallbackKeepsOneFrame) {
  TestPool pool(kPoolBytes);
  Scene scene(43);
  Burst burst(scene, {View{0.5}, View{}, View{1.6}}, 264, 200, IMG_FMT_BAYER16_RGGB);
  BlendRun run(pool.mem());
  std::vector<uint16_t> kept;
  auto fallback = [&](BlendRun& r) {
    HdrEngine* e = r.get();
    const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    for (int64_t i = 0; i < cells; ++i) {
      e->ghostGrid0[i] = e->ghostGrid1[i] = 0;
      e->ghostGrid2[i] = 255;
    }
    for (int32_t s = 0; s < 3; ++s) {
      if (e->dispGridX[s] == nullptr) continue;
      std::fill(e->dispGridX[s], e->dispGridX[s] + int64_t(e->dispCols) * e->dispRows, 0);
      std::fill(e->dispGridY[s], e->dispGridY[s] + int64_t(e->dispCols) * e->dispRows, 0);
    }
    const PlanarImage& f = r.frames()[e->brightIndex];
    for (int32_t y = 0; y < f.height; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(f.plane[0] + y * f.pitch[0]);
      kept.insert(kept.end(), row, row + f.width);
    }
    return HDR_OK;
  };
  ASSERT_EQ(vtrtest::RunThroughBlend(run, burst, {vtrtest::NeutralPlanning(vtrtest::ReferenceOnly),
                                                  fallback}),
            HDR_OK);
  ASSERT_NE(run->brightIndex, run->refIndex);
  const int32_t* crop = run->cropRect;
  const PlanarImage& ref = burst.images[size_t(run->refIndex)];
  int32_t worst = 0;
  for (int32_t y = crop[0]; y < crop[2]; ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(ref.plane[0] + y * ref.pitch[0]);
    for (int32_t x = crop[1]; x < crop[3]; ++x) {
      const int32_t want = kept[size_t(y) * 264 + size_t(x)];
      const int32_t loss = want - row[x];
      ASSERT_GE(loss, 0) << x << "," << y;
      worst = std::max(worst, loss);
    }
  }
  EXPECT_LE(worst, 4);
  EXPECT_LT(crop[0], crop[2]);
}

}  // namespace
