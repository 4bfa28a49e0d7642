// Mask erosion and dilation against a direct city-block reference, the
// documented shapes, saturation of long distances and untouched padding.
#include "image/morphology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/fast_rows.h"
#include "support/random.h"

namespace {

using vtrtest::Rng;

constexpr uint8_t kSentinel = 0xA5;

// A mask in a buffer whose row padding holds a sentinel.
struct Mask {
  int w, h, pitch;
  std::vector<uint8_t> bytes;
  Mask(int w_, int h_, int pitch_)
      : w(w_), h(h_), pitch(pitch_), bytes(size_t(pitch_) * h_, kSentinel) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) at(x, y) = 0;
    }
  }
  uint8_t& at(int x, int y) { return bytes[size_t(y) * pitch + x]; }
  uint8_t at(int x, int y) const { return bytes[size_t(y) * pitch + x]; }
  int count() const {
    int n = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) n += at(x, y) == 255;
    }
    return n;
  }
};

// Direct definitions: erosion keeps a pixel when the whole diamond lies
// inside and is set; dilation sets it when the diamond holds a set pixel.
Mask RefErode(const Mask& m, int r) {
  Mask out = m;
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      bool keep = true;
      for (int dy = -r; dy <= r && keep; ++dy) {
        for (int dx = -(r - std::abs(dy)); dx <= r - std::abs(dy); ++dx) {
          int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= m.w || yy >= m.h || m.at(xx, yy) == 0) {
            keep = false;
            break;
          }
        }
      }
      out.at(x, y) = keep ? 255 : 0;
    }
  }
  return out;
}

Mask RefDilate(const Mask& m, int r) {
  Mask out = m;
  for (int y = 0; y < m.h; ++y) {
    for (int x = 0; x < m.w; ++x) {
      bool hit = false;
      for (int yy = 0; yy < m.h && !hit; ++yy) {
        for (int xx = 0; xx < m.w; ++xx) {
          if (m.at(xx, yy) != 0 && std::abs(xx - x) + std::abs(yy - y) <= r) {
            hit = true;
            break;
          }
        }
      }
      out.at(x, y) = hit ? 255 : 0;
    }
  }
  return out;
}

Mask RandomMask(int w, int h, int pitch, uint32_t seed, uint32_t setPerMille) {
  Mask m(w, h, pitch);
  Rng rng(seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Set pixels carry assorted non-zero bytes, not only 255.
      if (rng.below(1000) < setPerMille) m.at(x, y) = uint8_t(1 + rng.below(255));
    }
  }
  return m;
}

TEST(Morphology, MatchesTheDiamondDefinitionOnRandomMasks) {
  struct Size {
    int w, h, pitch;
  };
  const Size sizes[] = {{1, 1, 1}, {1, 9, 3}, {11, 1, 12}, {17, 13, 20}, {23, 19, 23}, {2, 2, 4}};
  const int radii[] = {1, 2, 3, 4, 5, 6, 8, 16, 32, 253};
  uint32_t seed = 1;
  for (const Size& s : sizes) {
    for (int r : radii) {
      for (uint32_t density : {150u, 600u, 950u}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " r " << r << " d " << density);
        const Mask m = RandomMask(s.w, s.h, s.pitch, seed++, density);
        Mask e = m, d = m;
        mskErode(e.bytes.data(), e.pitch, e.w, e.h, r);
        mskDilate(d.bytes.data(), d.pitch, d.w, d.h, r);
        // The reference copies keep the padding, so whole buffers compare.
        ASSERT_EQ(e.bytes, RefErode(m, r).bytes);
        ASSERT_EQ(d.bytes, RefDilate(m, r).bytes);
      }
    }
  }
}

// Random blobs (rectangles of assorted bytes) over sparse noise, so that
// distances of every size occur.
Mask BlobMask(int w, int h, int pitch, uint32_t seed, int blobs, uint32_t noise) {
  Mask m = RandomMask(w, h, pitch, seed, noise);
  Rng rng(seed + 7);
  for (int i = 0; i < blobs; ++i) {
    const int x0 = int(rng.below(uint32_t(w))), y0 = int(rng.below(uint32_t(h)));
    const int x1 = std::min(w, x0 + 1 + int(rng.below(uint32_t(w / 3 + 1))));
    const int y1 = std::min(h, y0 + 1 + int(rng.below(uint32_t(h / 3 + 1))));
    const uint8_t v = uint8_t(1 + rng.below(255));
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) m.at(x, y) = i % 5 == 4 ? 0 : v;
    }
  }
  return m;
}

TEST(Morphology, FastFormEqualsThePlainSweeps) {
  struct Case {
    int w, h, pitch, blobs;
    uint32_t noise;  // set pixels per mille besides the blobs
  };
  // Thumbnail and cell-grid sizes, odd widths and pitches, the widest rows
  // of the fast form and beyond; blobs alone in a few rows, and no set
  // pixel at all.
  const Case cases[] = {{500, 375, 512, 12, 20}, {129, 97, 131, 6, 20}, {63, 47, 63, 3, 20},
                        {1, 40, 1, 2, 20},       {37, 1, 40, 2, 20},    {4096, 6, 4100, 5, 20},
                        {4097, 5, 4097, 5, 20},  {300, 260, 301, 1, 20}, {90, 200, 90, 2, 0},
                        {200, 300, 203, 1, 0},   {64, 50, 64, 0, 0}};
  const int radii[] = {1, 2, 3, 4, 5, 6, 8, 12, 16, 64, 127, 128, 200, 253};
  uint32_t seed = 40;
  for (const Case& c : cases) {
    for (int r : radii) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << r);
      const Mask m = BlobMask(c.w, c.h, c.pitch, seed++, c.blobs, c.noise);
      Mask e = m, d = m, pe = m, pd = m;
      mskErode(e.bytes.data(), e.pitch, e.w, e.h, r);
      mskDilate(d.bytes.data(), d.pitch, d.w, d.h, r);
      {
        vtrtest::PlainRows plain;
        mskErode(pe.bytes.data(), pe.pitch, pe.w, pe.h, r);
        mskDilate(pd.bytes.data(), pd.pitch, pd.w, pd.h, r);
      }
      ASSERT_EQ(e.bytes, pe.bytes);
      ASSERT_EQ(d.bytes, pd.bytes);
    }
  }
}

TEST(Morphology, SquareAndSinglePixelShapes) {
  Mask sq(9, 9, 9);
  for (int y = 2; y < 7; ++y) {
    for (int x = 2; x < 7; ++x) sq.at(x, y) = 255;
  }
  const struct { int r, count; } erosions[] = {{1, 9}, {2, 1}, {3, 0}};
  for (const auto& c : erosions) {
    Mask m = sq;
    mskErode(m.bytes.data(), 9, 9, 9, c.r);
    EXPECT_EQ(m.count(), c.count) << c.r;
    if (c.r == 2) {
      EXPECT_EQ(m.at(4, 4), 255);
    }
  }
  Mask dot(9, 9, 9);
  dot.at(4, 4) = 1;
  for (const auto& c : {std::pair{1, 5}, std::pair{2, 13}, std::pair{4, 41}}) {
    Mask m = dot;
    mskDilate(m.bytes.data(), 9, 9, 9, c.first);
    EXPECT_EQ(m.count(), c.second) << c.first;
  }
}

TEST(Morphology, UnsetCornerStaysUnsetUnderDilation) {
  Mask m(6, 4, 8);
  m.at(5, 3) = 255;
  mskDilate(m.bytes.data(), 8, 6, 4, 1);
  EXPECT_EQ(m.at(0, 0), 0);
  EXPECT_EQ(m.count(), 3);
}

TEST(Morphology, FullMaskAndSingleRow) {
  const int w = 12, h = 9;
  for (int r : {1, 2, 4}) {
    Mask m(w, h, w + 3);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) m.at(x, y) = 255;
    }
    Mask d = m;
    mskErode(m.bytes.data(), m.pitch, w, h, r);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inner = x >= r && x <= w - 1 - r && y >= r && y <= h - 1 - r;
        ASSERT_EQ(m.at(x, y), inner ? 255 : 0) << x << "," << y;
      }
    }
    mskDilate(d.bytes.data(), d.pitch, w, h, r);
    EXPECT_EQ(d.count(), w * h);
  }
  Mask row(15, 1, 16);
  for (int x = 0; x < 15; ++x) row.at(x, 0) = 200;
  mskErode(row.bytes.data(), 16, 15, 1, 1);
  EXPECT_EQ(row.count(), 0);
  Mask dots(15, 1, 16);
  dots.at(3, 0) = 9;
  mskDilate(dots.bytes.data(), 16, 15, 1, 2);
  for (int x = 0; x < 15; ++x) EXPECT_EQ(dots.at(x, 0), (x >= 1 && x <= 5) ? 255 : 0) << x;
}

TEST(Morphology, DistancesSaturateBeyondTheLargestRadius) {
  // One set pixel at the start of a 600-pixel row and column: dilation by
  // 253 reaches exactly 253 pixels further.
  for (bool column : {false, true}) {
    Mask m(column ? 1 : 600, column ? 600 : 1, column ? 2 : 600);
    m.at(0, 0) = 255;
    mskDilate(m.bytes.data(), m.pitch, m.w, m.h, 253);
    EXPECT_EQ(m.count(), 254) << column;
    EXPECT_EQ(m.at(column ? 0 : 253, column ? 253 : 0), 255);
  }
  // A fully set 520 x 520 mask: centre distances pass 255 and saturate.
  const int n = 520, r = 253;
  Mask full(n, n, n);
  for (auto& b : full.bytes) b = 255;
  mskErode(full.bytes.data(), n, n, n, r);
  EXPECT_EQ(full.count(), (n - 2 * r) * (n - 2 * r));
  EXPECT_EQ(full.at(n / 2, n / 2), 255);
  EXPECT_EQ(full.at(r, r), 255);
  EXPECT_EQ(full.at(r - 1, n / 2), 0);
}

TEST(Morphology, InvalidArgumentsLeaveTheMaskAlone) {
  Mask m = RandomMask(7, 5, 9, 3, 500);
  const std::vector<uint8_t> orig = m.bytes;
  for (int r : {0, -1, 254, 1000}) {
    mskErode(m.bytes.data(), 9, 7, 5, r);
    mskDilate(m.bytes.data(), 9, 7, 5, r);
  }
  mskErode(m.bytes.data(), 6, 7, 5, 1);  // pitch below width
  mskDilate(m.bytes.data(), 9, 0, 5, 1);
  mskDilate(m.bytes.data(), 9, 7, -2, 1);
  mskErode(nullptr, 9, 7, 5, 1);
  EXPECT_EQ(m.bytes, orig);
}

}  // namespace
