// Displaced row fetches: copies at zero displacement, exact sub-pixel
// values on a ramp, agreement of the two families inside the frame, the
// chroma of each layout, the border correction and its reference block, and
// huge displacements on frames allocated to their exact size.
#include "fusion/row_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/random.h"

namespace {

using vtrtest::FillRandom;
using vtrtest::Rng;

// A semi-planar 4:2:0 frame of exactly its size, pitch = width.
struct Nv {
  int32_t w, h;
  std::vector<uint8_t> luma, chroma;
  Nv(int32_t width, int32_t height, uint32_t seed)
      : w(width), h(height), luma(size_t(width) * height), chroma(size_t(width) * (height / 2)) {
    FillRandom(luma.data(), luma.size(), seed);
    FillRandom(chroma.data(), chroma.size(), seed + 1);
  }
  uint8_t y(int32_t r, int32_t c) const { return luma[size_t(r) * w + c]; }
};

// Output groups of four: Y at 4 x + 2 i, C after it.
std::vector<int16_t> Out(int32_t w) { return std::vector<int16_t>(4 * size_t(w + 64), -999); }
int16_t Y(const std::vector<int16_t>& o, int32_t x) {
  return o[size_t(4 * (x & ~3) + 2 * (x & 3))];
}
int16_t C(const std::vector<int16_t>& o, int32_t x) {
  return o[size_t(4 * (x & ~3) + 2 * (x & 3) + 1)];
}

constexpr int32_t kWhole = 65536;  // one pixel in displacement units

void Shift(const Nv& f, const Nv& ref, int32_t band0, int32_t band1, int32_t dx, int32_t dy,
           int32_t row, std::vector<int16_t>& out) {
  fusFetchRowShift80x(nullptr, f.w, f.h, band0, band1, dx, dy, 0, 0, 0, row, f.w, f.w, f.w,
                      f.luma.data(), f.chroma.data(), ref.luma.data(), ref.chroma.data(),
                      out.data());
}

void Subpel(const Nv& f, int32_t dx, int32_t dy, int32_t sx, int32_t sy, int32_t row,
            std::vector<int16_t>& out) {
  fusFetchRowSubpel80x(nullptr, f.w, f.h, 0, f.h, dx, dy, sx, sy, 0, row, f.w, f.w, f.w,
                       f.luma.data(), f.chroma.data(), nullptr, nullptr, out.data());
}

// With no displacement the integer fetch copies every row; the bilinear
// fetch with fx = fy = 0 returns the source pixel wherever it is not moved
// off the last column group or the last row.
TEST(RowFetch, ZeroDisplacementCopiesTheFrame) {
  Nv f(64, 16, 3);
  auto out = Out(f.w);
  for (int32_t r = 0; r < f.h; ++r) {
    Shift(f, f, 0, f.h, 0, 0, r, out);
    for (int32_t x = 0; x < f.w; ++x) {
      ASSERT_EQ(Y(out, x), f.y(r, x));
      ASSERT_EQ(C(out, x), f.chroma[size_t(r / 2) * f.w + x]);
    }
    if (r >= f.h - 1) continue;
    Subpel(f, 0, 0, 0, 0, r, out);
    for (int32_t x = 0; x < f.w - 4; ++x) {
      ASSERT_EQ(Y(out, x), f.y(r, x));
      ASSERT_EQ(C(out, x), f.chroma[size_t(r / 2) * f.w + x]);
    }
  }
}

// Luma 3 x + 5 y moved by half a pixel: right gives the mean of a and a + 3
// truncated (a + 1), down that of a and a + 5 (a + 2), both that of the four
// (a + 4).
TEST(RowFetch, HalfPixelShiftOfARampByHand) {
  Nv f(64, 16, 1);
  for (int32_t r = 0; r < f.h; ++r) {
    for (int32_t x = 0; x < f.w; ++x) f.luma[size_t(r) * f.w + x] = uint8_t(3 * x + 5 * r);
  }
  struct Case {
    int32_t dx, dy, add;
  };
  const Case cases[] = {{-kWhole / 2, 0, 1}, {0, -kWhole / 2, 2}, {-kWhole / 2, -kWhole / 2, 4}};
  auto out = Out(f.w);
  for (const Case& c : cases) {
    Subpel(f, c.dx, c.dy, 0, 0, 6, out);
    for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(Y(out, x), 3 * x + 5 * 6 + c.add) << x;
  }
}

// A whole-pixel displacement whose source lies at least five columns and two
// rows inside gives the same pixels from both fetches.
TEST(RowFetch, IntegerAndBilinearAgreeInside) {
  Nv f(96, 24, 9);
  auto a = Out(f.w), b = Out(f.w);
  for (int32_t ix = -6; ix <= 6; ++ix) {
    for (int32_t iy = -3; iy <= 3; ++iy) {
      for (int32_t r = 0; r < f.h; ++r) {
        const int32_t s = r - iy;
        if (s < 0 || s > f.h - 2) continue;
        Shift(f, f, 0, f.h, ix * kWhole, iy * kWhole, r, a);
        Subpel(f, ix * kWhole, iy * kWhole, 0, 0, r, b);
        for (int32_t x = 0; x < f.w; x += 4) {
          const int32_t c = x - ix;
          if (c < 0 || c > f.w - 5) continue;
          for (int32_t i = 0; i < 4; ++i) {
            ASSERT_EQ(Y(a, x + i), Y(b, x + i)) << ix << " " << iy << " " << x;
            ASSERT_EQ(C(a, x + i), C(b, x + i)) << ix << " " << iy << " " << x;
            ASSERT_EQ(Y(a, x + i), f.y(s, c + i));
          }
        }
      }
    }
  }
}

// The chroma of the group at x = 8 for source columns 8, 9 and 7: the
// semi-planar layouts take the four bytes from the even byte at or after c
// (row s / 2 for 4:2:0, s for NV16); planar 4:2:0 and packed 4:2:2 take the
// pairs c / 2 and c / 2 + 1.
TEST(RowFetch, ChromaPairsOfEachLayout) {
  const int32_t w = 32, h = 8, row = 4;
  std::vector<uint8_t> luma(size_t(w) * h, 50), chroma420(size_t(w) * h / 2),
      chroma422(size_t(w) * h), u(size_t(w / 2) * h / 2), v(u.size()), packed(size_t(2 * w) * h);
  for (size_t i = 0; i < chroma420.size(); ++i) chroma420[i] = uint8_t(i);
  for (size_t i = 0; i < chroma422.size(); ++i) chroma422[i] = uint8_t(i + 7);
  for (size_t i = 0; i < u.size(); ++i) {
    u[i] = uint8_t(i);
    v[i] = uint8_t(100 + i);
  }
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint8_t(i * 3);
  for (int32_t c : {8, 9, 7}) {
    SCOPED_TRACE(c);
    const int32_t dx = (8 - c) * kWhole;
    std::vector<int16_t> out = Out(w);
    const int32_t e = (c + 1) & ~1;
    fusFetchRowShift80x(nullptr, w, h, 0, h, dx, 0, 0, 0, 8, row, 12, w, w, luma.data(),
                        chroma420.data(), luma.data(), nullptr, out.data());
    for (int32_t i = 0; i < 4; ++i)
      EXPECT_EQ(C(out, 8 + i), chroma420[size_t(row / 2 * w + e + i)]);
    fusFetchRowShift803(nullptr, w, h, 0, h, dx, 0, 0, 0, 8, row, 12, w, w, luma.data(),
                        chroma422.data(), luma.data(), nullptr, out.data());
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(C(out, 8 + i), chroma422[size_t(row * w + e + i)]);
    fusFetchRowShift601(nullptr, w, h, 0, h, dx, 0, 0, 0, 8, row, 12, w, w / 2, w / 2, luma.data(),
                        u.data(), v.data(), luma.data(), nullptr, nullptr, out.data());
    const size_t p = size_t(row / 2 * (w / 2) + c / 2);
    EXPECT_EQ(C(out, 8), u[p]);
    EXPECT_EQ(C(out, 9), v[p]);
    EXPECT_EQ(C(out, 10), u[p + 1]);
    EXPECT_EQ(C(out, 11), v[p + 1]);
    fusFetchRowShift501(nullptr, w, h, 0, h, dx, 0, 0, 0, 8, row, 12, 2 * w, packed.data(),
                        packed.data(), out.data());
    const size_t q = size_t(row * 2 * w + 4 * (c / 2));
    EXPECT_EQ(C(out, 8), packed[q + 1]);
    EXPECT_EQ(C(out, 9), packed[q + 3]);
    EXPECT_EQ(C(out, 10), packed[q + 5]);
    EXPECT_EQ(C(out, 11), packed[q + 7]);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(Y(out, 8 + i), packed[q - 4 * (c / 2) + 2 * (c + i)]);
  }
}

// Border groups: the reference luma at the output position plus the mean
// block difference, clamped; the frame's first pixels and chroma pair where
// the source lies left of the frame; the reference block held inside the
// band's rows.
TEST(RowFetch, BorderCorrectionByHand) {
  Nv ref(32, 32, 4), f(32, 32, 5);
  for (int32_t r = 0; r < 32; ++r) {
    for (int32_t x = 0; x < 32; ++x) {
      ref.luma[size_t(r) * 32 + x] = uint8_t(200 + (x + r) % 50);
      f.luma[size_t(r) * 32 + x] = uint8_t(ref.y(r, x) - 190);  // the reference minus 190
    }
  }
  auto out = Out(32);
  // Source rows above the frame (row 3 from 10 rows up): every group is a
  // border group with D = (frame block of row 0) - (reference block of row
  // 0 + 10).
  Shift(f, ref, 0, 32, 0, 10 * kWhole, 3, out);
  for (int32_t x = 0; x < 32; x += 4) {
    int32_t d = 0;
    for (int32_t i = 0; i < 4; ++i) d += f.y(0, x + i) - ref.y(10, x + i);
    d >>= 2;
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t want = ref.y(3, x + i) + d;
      EXPECT_EQ(Y(out, x + i), want < 0 ? 0 : (want > 255 ? 255 : want));
    }
  }
  // A source 40 columns to the left of every column: the frame's first four
  // pixels and first chroma bytes, the reference block 40 columns on (held
  // at the frame's last four).
  Shift(f, ref, 0, 32, 40 * kWhole, 0, 6, out);
  int32_t d = 0;
  for (int32_t i = 0; i < 4; ++i) d += f.y(6, i) - ref.y(6, 28 + i);
  d >>= 2;
  for (int32_t x = 0; x < 32; ++x) {
    EXPECT_EQ(Y(out, x), std::max(0, std::min(255, ref.y(6, x) + d)));
    EXPECT_EQ(C(out, x), f.chroma[size_t(3 * 32 + (x & 3))]);
  }
  // Band rows 8 to 15, row 8 fetched from 20 rows below the frame's top
  // (clamped to row 0): the reference block would lie at row 20, outside the
  // band; it is read at row 15. The reference is 100 inside the band and 0
  // outside, the frame 100: D = 0 and the row stays 100.
  Nv flatRef(32, 32, 6), flat(32, 32, 7);
  for (int32_t r = 0; r < 32; ++r) {
    for (int32_t x = 0; x < 32; ++x) {
      flatRef.luma[size_t(r) * 32 + x] = r >= 8 && r < 16 ? 100 : 0;
      flat.luma[size_t(r) * 32 + x] = 100;
    }
  }
  Shift(flat, flatRef, 8, 16, 0, 20 * kWhole, 8, out);
  for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(Y(out, x), 100);
}

// Extreme displacements and steps read only inside frames allocated to
// their exact size (AddressSanitizer checks), and give luma in 0..255.
TEST(RowFetch, HugeDisplacementsStayInsideTheFrames) {
  const int32_t w = 40, h = 12;
  Nv f(w, h, 21), ref(w, h, 22);
  std::vector<uint8_t> chroma422(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()),
      packed(size_t(2 * w) * h), refPacked(packed.size());
  FillRandom(packed.data(), packed.size(), 23);
  FillRandom(refPacked.data(), refPacked.size(), 24);
  const int32_t extremes[] = {INT32_MIN, INT32_MAX, 1 << 30, -(1 << 30), 3 * kWhole + 77, 0};
  Rng rng(8);
  auto out = Out(w);
  for (int32_t dx : extremes) {
    for (int32_t dy : extremes) {
      for (int32_t step : {INT32_MIN, INT32_MAX, 0, int32_t(rng.next())}) {
        const int32_t row = int32_t(rng.below(uint32_t(h)));
        const uint8_t* L = f.luma.data();
        const uint8_t* R = ref.luma.data();
        fusFetchRowShift80x(nullptr, w, h, 0, h, dx, dy, 0, 0, 0, row, w, w, w, L, f.chroma.data(),
                            R, nullptr, out.data());
        fusFetchRowSubpel80x(nullptr, w, h, 0, h, dx, dy, step, step, 0, row, w, w, w, L,
                             f.chroma.data(), nullptr, nullptr, out.data());
        fusFetchRowShift803(nullptr, w, h, 0, h, dx, dy, 0, 0, 0, row, w, w, w, L, chroma422.data(),
                            R, nullptr, out.data());
        fusFetchRowSubpel803(nullptr, w, h, 0, h, dx, dy, step, ~step, 0, row, w, w, w, L,
                             chroma422.data(), nullptr, nullptr, out.data());
        fusFetchRowShift601(nullptr, w, h, 0, h, dx, dy, 0, 0, 0, row, w, w, w / 2, w / 2, L,
                            u.data(), v.data(), R, nullptr, nullptr, out.data());
        fusFetchRowSubpel601(nullptr, w, h, 0, h, dx, dy, step, step, 0, row, w, w, w / 2, w / 2, L,
                             u.data(), v.data(), nullptr, nullptr, nullptr, out.data());
        fusFetchRowShift501(nullptr, w, h, 0, h, dx, dy, 0, 0, 0, row, w, 2 * w, packed.data(),
                            refPacked.data(), out.data());
        fusFetchRowSubpel501(nullptr, w, h, 0, h, dx, dy, step, step, 0, row, w, 2 * w,
                             packed.data(), out.data());
        for (int32_t x = 0; x < w; ++x) {
          ASSERT_GE(Y(out, x), 0);
          ASSERT_LE(Y(out, x), 255);
        }
      }
    }
  }
}

}  // namespace
