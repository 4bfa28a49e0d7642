// Point descriptors: the test-pair table, box comparisons against a direct
// computation, border clamping, and the Hamming distance.
#include "align/descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "support/random.h"

namespace {

// Sum of the 7 x 7 pixels centred on (cx, cy), coordinates clamped.
int32_t DirectBoxSum(const std::vector<uint8_t>& img, int32_t w, int32_t h, int32_t cx,
                     int32_t cy) {
  int32_t sum = 0;
  for (int32_t y = cy - 3; y <= cy + 3; ++y) {
    for (int32_t x = cx - 3; x <= cx + 3; ++x) {
      // Clamping repeats the edge pixels outward: at (0, 0) four rows and four columns of the box
      // land on pixel (0, 0), so it counts 16 times out of 49. The clamp must come before the
      // size_t conversion, or a negative coordinate would become a huge index.
      sum += img[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))];
    }
  }
  return sum;
}

// The descriptor computed box by box, straight from its definition.
std::array<uint8_t, 32> DirectDescriptor(const std::vector<uint8_t>& img, int32_t w, int32_t h,
                                         int32_t x, int32_t y) {
  std::array<uint8_t, 32> d{};
  for (int32_t i = 0; i < ALN_DESC_PAIRS; ++i) {
    const int8_t* p = kAlnOrbPairs[i];
    int32_t s1 = DirectBoxSum(img, w, h, x + p[0], y + p[1]);
    int32_t s2 = DirectBoxSum(img, w, h, x + p[2], y + p[3]);
    // The comparison is strict, so equal sums leave the bit clear. Pairs fill each byte from its
    // lowest bit: pair 13 sets bit 5 of byte 1.
    if (s2 < s1) d[size_t(i / 8)] |= uint8_t(1u << (i % 8));
  }
  return d;
}

TEST(Descriptor, TableHasTheOrbPairs) {
  const int8_t first[7][4] = {{8, -3, 9, 5},     {4, 2, 7, -12}, {2, -13, 2, 12},
                              {1, -7, 1, 6},     {-11, 9, -8, 2}, {7, -12, 12, -13},
                              {-2, -10, -2, -4}};
  for (int32_t i = 0; i < 7; ++i) {
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(kAlnOrbPairs[i][k], first[i][k]) << i;
  }
  // A row repeated by mistake would leave fewer than 256 entries in the set.
  std::set<std::array<int8_t, 4>> distinct;
  for (int32_t i = 0; i < ALN_DESC_PAIRS; ++i) {
    std::array<int8_t, 4> p;
    for (int32_t k = 0; k < 4; ++k) {
      p[size_t(k)] = kAlnOrbPairs[i][k];
      // With the box radius of 3 added, these limits mean that a descriptor depends on pixels from
      // 16 before the point to 15 after it on each axis.
      EXPECT_GE(p[size_t(k)], -13);
      EXPECT_LE(p[size_t(k)], 12);
    }
    distinct.insert(p);
  }
  EXPECT_EQ(distinct.size(), 256u);
}

// Interior points, points near and beyond every border; rows packed, and
// rows read at a larger stride whose padding bytes (255) never enter a box.
TEST(Descriptor, MatchesTheBoxDefinitionEverywhere) {
  const int32_t w = 45, h = 41;
  std::vector<uint8_t> img(size_t(w) * h);
  vtrtest::FillRandom(img.data(), img.size(), 7);
  // The last pixel is (44, 40), and two points lie outside the image. For (100, -70) every box
  // clamps to the top right pixel, so all sums tie and the descriptor is zero.
  const int32_t points[][2] = {{22, 20}, {18, 18}, {26, 22}, {0, 0},     {44, 40}, {0, 40},
                               {44, 0},  {3, 37},  {-5, 12}, {100, -70}, {17, 18}, {27, 23}};
  for (int32_t stride : {w, w + 7}) {
    // The expected value comes from the packed image at both strides, so a row step of w, or a
    // clamp to the stride instead of the width, would show up at stride 52.
    std::vector<uint8_t> plane(size_t(stride) * h, 255);
    for (int32_t y = 0; y < h; ++y) {
      std::memcpy(plane.data() + size_t(y) * stride, img.data() + size_t(y) * w, size_t(w));
    }
    for (const auto& pt : points) {
      SCOPED_TRACE(testing::Message() << pt[0] << ", " << pt[1] << " stride " << stride);
      uint8_t out[32];
      ASSERT_EQ(alnDescribePoint(plane.data(), stride, w, h, pt[0], pt[1], out), out);
      std::array<uint8_t, 32> want = DirectDescriptor(img, w, h, pt[0], pt[1]);
      EXPECT_EQ(std::memcmp(out, want.data(), 32), 0);
    }
  }
}

// One bright 7 x 7 box on black at the first pair's first offset sets bit 0
// and exactly the bits whose first box sees more of it than the second.
TEST(Descriptor, SingleBrightBox) {
  const int32_t w = 64, h = 64, x = 30, y = 30;
  std::vector<uint8_t> img(size_t(w) * h, 0);
  // The box is centred on (38, 27). Pair 0 has its first box exactly there, sum 49 * 200 = 9800,
  // while its second, 8 rows lower, misses it.
  for (int32_t r = y - 3 - 3; r <= y - 3 + 3; ++r) {
    for (int32_t c = x + 8 - 3; c <= x + 8 + 3; ++c) img[size_t(r) * w + size_t(c)] = 200;
  }
  uint8_t out[32];
  ASSERT_NE(alnDescribePoint(img.data(), w, w, h, x, y, out), nullptr);
  EXPECT_EQ(out[0] & 1, 1);
  for (int32_t i = 0; i < ALN_DESC_PAIRS; ++i) {
    const int8_t* p = kAlnOrbPairs[i];
    auto overlap = [](int32_t ox, int32_t oy) {
      // Two 7-wide boxes whose centres are d apart share 7 - |d| columns or rows. All lit pixels
      // have the same value, so comparing areas is the same as comparing sums.
      int32_t ax = 7 - std::abs(ox - 8), ay = 7 - std::abs(oy + 3);
      // Each side is clamped before multiplying: offset (-11, 9) gives -12 and -5, whose product
      // would be a false overlap of 60.
      return std::max(ax, 0) * std::max(ay, 0);
    };
    bool bit = overlap(p[2], p[3]) < overlap(p[0], p[1]);
    EXPECT_EQ((out[i / 8] >> (i % 8)) & 1, bit ? 1 : 0) << "pair " << i;
  }
}

TEST(Descriptor, UniformPatchGivesZeros) {
  for (uint8_t v : {0, 77, 255}) {
    std::vector<uint8_t> img(40 * 40, v);
    uint8_t out[32];
    // The buffer starts with all bits set, so the zeros below must have been written by the call.
    std::memset(out, 0xFF, sizeof out);
    ASSERT_NE(alnDescribePoint(img.data(), 40, 40, 40, 20, 20, out), nullptr);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
  }
}

// A one-pixel plane: every patch pixel is that pixel.
TEST(Descriptor, OnePixelPlane) {
  uint8_t pixel = 9;
  uint8_t out[32];
  // Clamping sends every coordinate to the single pixel, so both sums of each pair are 49 * 9 =
  // 441 and no bit is set.
  ASSERT_EQ(alnDescribePoint(&pixel, 1, 1, 1, 0, 0, out), out);
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(Descriptor, NullArgumentsWriteNothing) {
  std::vector<uint8_t> img(40 * 40, 3);
  uint8_t out[32];
  std::memset(out, 0x5A, sizeof out);
  EXPECT_EQ(alnDescribePoint(nullptr, 40, 40, 40, 20, 20, out), nullptr);
  EXPECT_EQ(alnDescribePoint(img.data(), 40, 40, 40, 20, 20, nullptr), nullptr);
  // An empty width or height is refused like a null pointer, since there is no pixel to clamp to.
  // The four calls share one buffer, checked once at the end.
  EXPECT_EQ(alnDescribePoint(img.data(), 40, 0, 40, 20, 20, out), nullptr);
  EXPECT_EQ(alnDescribePoint(img.data(), 40, 40, 0, 20, 20, out), nullptr);
  for (uint8_t b : out) EXPECT_EQ(b, 0x5A);
}

TEST(Descriptor, HammingDistance) {
  const int32_t w = 48, h = 48;
  std::vector<uint8_t> img(size_t(w) * h);
  vtrtest::FillRandom(img.data(), img.size(), 11);
  uint8_t a[32], b[32], complement[32];
  ASSERT_NE(alnDescribePoint(img.data(), w, w, h, 24, 24, a), nullptr);
  ASSERT_NE(alnDescribePoint(img.data(), w, w, h, 24, 24, b), nullptr);
  EXPECT_EQ(alnHamming256(a, b), 0);
  for (int32_t i = 0; i < 32; ++i) complement[i] = uint8_t(~a[i]);
  EXPECT_EQ(alnHamming256(a, complement), 256);
  uint8_t c[32];
  std::memcpy(c, a, 32);
  // The flips hit the first, a middle and the last byte: 2 + 1 + 8 = 11 differing bits.
  c[0] ^= 0x81;
  c[31] ^= 0x10;
  c[13] ^= 0xFF;
  EXPECT_EQ(alnHamming256(a, c), 11);
  EXPECT_EQ(alnHamming256(c, a), 11);
  // A null descriptor gets the largest possible distance, so it cannot pass for a close match.
  EXPECT_EQ(alnHamming256(nullptr, a), 256);
  EXPECT_EQ(alnHamming256(a, nullptr), 256);
}

}  // namespace
