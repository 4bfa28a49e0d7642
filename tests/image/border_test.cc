// Border helpers: every function against its clamped-coordinate definition,
// the documented examples, guard bytes after the buffers, and bad input.
#include "image/border.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "support/random.h"
#include "vantrel_hdr.h"

namespace {

// Each test runs a border function in place on a seeded random buffer, or from one grid into
// another, and compares every cell with an expected value taken from an untouched copy. Mostly
// that value is the cell at clamped coordinates. Where the rebuilt start and end parts overlap,
// clamping no longer describes the result, so RefSteps replays the steps in order instead. Guard
// cells behind the data must keep their fill, which exposes writes past the end. Most tests finish
// with refused arguments, several of them checking that the buffer stayed as it was.
constexpr int kGuard = 16;
constexpr uint8_t kGuardByte = 0xC3;

// The lower bound is applied last, so it wins when hi is below lo.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// A random buffer with guard bytes after it.
std::vector<uint8_t> Buffer(int bytes, uint32_t seed) {
  // The whole vector starts as guard bytes and only the first part is randomised, so the last
  // kGuard bytes are known. The seed is fixed by the caller, which makes a failing case
  // repeatable.
  std::vector<uint8_t> b(size_t(bytes) + kGuard, kGuardByte);
  vtrtest::FillRandom(b.data(), size_t(bytes), seed);
  return b;
}

// A failed ASSERT leaves only this helper; the calling test carries on with its next case.
void ExpectGuard(const std::vector<uint8_t>& b, int bytes) {
  for (int i = 0; i < kGuard; ++i) ASSERT_EQ(b[size_t(bytes + i)], kGuardByte) << "guard " << i;
}

// T cannot be deduced from the callable, so callers name the cell type explicitly.
template <typename T, typename Pad>
void CheckPad(Pad pad) {
  // A side of one cell makes both borders on that axis come from the same source cell.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{1, 4}, std::pair{7, 1}}) {
    std::vector<T> src(size_t(w) * h);
    vtrtest::Rng rng(uint32_t(w * 31 + h));
    for (auto& v : src) v = T(rng.next());
    const size_t out = size_t(w + 2) * (h + 2);
    // The destination gets kGuard extra elements, not bytes, so the guard is wider for 32-bit
    // cells.
    std::vector<T> dst(out + kGuard, T(0x5A5A));
    ASSERT_EQ(pad(src.data(), dst.data(), w, h), HDR_OK);
    for (int y = 0; y < h + 2; ++y) {
      for (int x = 0; x < w + 2; ++x) {
        // Output cell (x, y) stands over source cell (x - 1, y - 1). With w = 5, output columns 0
        // to 6 read source columns 0, 0, 1, 2, 3, 4, 4.
        ASSERT_EQ(dst[size_t(y) * (w + 2) + x],
                  src[size_t(Clamp(y - 1, 0, h - 1)) * w + Clamp(x - 1, 0, w - 1)])
            << x << "," << y;
      }
    }
    for (size_t i = out; i < dst.size(); ++i) ASSERT_EQ(dst[i], T(0x5A5A));
  }
  // The zero-width call below passes valid pointers, so only the size can be the reason for its
  // refusal.
  T cell = 1;
  EXPECT_EQ(pad(nullptr, &cell, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(pad(&cell, nullptr, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(pad(&cell, &cell, 0, 1), HDR_ERR_PARAM);
}

TEST(Border, PaddedGridsRepeatTheNearestCell) {
  CheckPad<uint16_t>(imgPadBorderU16);
  CheckPad<uint32_t>(imgPadBorderU32);
  const uint16_t one = 42;
  uint16_t nine[9] = {};
  ASSERT_EQ(imgPadBorderU16(&one, nine, 1, 1), HDR_OK);
  for (uint16_t v : nine) EXPECT_EQ(v, 42);
}

TEST(Border, ExtendBorderKeepsTheInnerPart) {
  // Every side here is at least 2n + 2, so the kept range n to side - 2 - n holds at least one
  // index and clamping describes the result. For side 10 and n 2, columns 2 to 6 stay, 0 and 1
  // repeat column 2, and 7 to 9 repeat column 6.
  for (auto [pitch, height, n] :
       {std::tuple{10, 10, 2}, std::tuple{6, 7, 2}, std::tuple{2, 2, 0}, std::tuple{9, 5, 0},
        std::tuple{13, 11, 3}, std::tuple{4, 4, 1}}) {
    SCOPED_TRACE(testing::Message() << pitch << "x" << height << " n " << n);
    std::vector<uint8_t> b = Buffer(pitch * height, uint32_t(pitch + n));
    const std::vector<uint8_t> orig = b;
    ASSERT_EQ(imgExtendBorderU8(b.data(), pitch, height, n), HDR_OK);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < pitch; ++x) {
        ASSERT_EQ(b[size_t(y) * pitch + x],
                  orig[size_t(Clamp(y, n, height - 2 - n)) * pitch + Clamp(x, n, pitch - 2 - n)])
            << x << "," << y;
      }
    }
    ExpectGuard(b, pitch * height);
  }
  std::vector<uint8_t> b = Buffer(25, 1);
  const std::vector<uint8_t> orig = b;
  // A negative n is accepted and changes nothing, unlike the refused calls that follow.
  EXPECT_EQ(imgExtendBorderU8(b.data(), 5, 5, -1), HDR_OK);
  EXPECT_EQ(imgExtendBorderU8(b.data(), 3, 5, 2), HDR_ERR_PARAM);  // needs n + 2
  EXPECT_EQ(imgExtendBorderU8(b.data(), 5, 3, 2), HDR_ERR_PARAM);
  EXPECT_EQ(imgExtendBorderU8(nullptr, 6, 6, 2), HDR_ERR_PARAM);
  // Here n + 2 does not fit in 32 bits, so the size check has to hold without that sum wrapping.
  EXPECT_EQ(imgExtendBorderU8(b.data(), 5, 5, INT32_MAX), HDR_ERR_PARAM);
  EXPECT_EQ(b, orig);
}

// The steps of the border rebuild done literally, one byte and one row at a
// time in the documented order: columns of every row (start part, then end
// part), then the start rows, then the end rows.
std::vector<uint8_t> RefSteps(std::vector<uint8_t> b, int pitch, int height, int colsStart,
                              int colsEnd, int rowsStart, int rowsEnd) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.data() + size_t(y) * pitch;
    for (int x = 0; x < colsStart; ++x) row[x] = row[colsStart];
    // This is read after the start part was written, which matters on overlap. With pitch 4,
    // colsStart 2 and colsEnd 3 it is row[0], already replaced by row[2], so the whole row ends up
    // as the old row[2].
    const uint8_t last = row[pitch - 1 - colsEnd];
    for (int x = pitch - colsEnd; x < pitch; ++x) row[x] = last;
  }
  // Rows are copied at full pitch after all columns are rebuilt, so the corners come along with
  // them.
  auto copyRow = [&](int from, int to) {
    std::copy_n(b.begin() + size_t(from) * pitch, pitch, b.begin() + size_t(to) * pitch);
  };
  for (int y = 0; y < rowsStart; ++y) copyRow(rowsStart, y);
  for (int y = height - rowsEnd; y < height; ++y) copyRow(height - 1 - rowsEnd, y);
  return b;
}

// Grids too small for the start and end parts to stay apart (the cell grids
// of small frames): the parts overlap and are rebuilt in order.
TEST(Border, SmallGridsOverlapTheRebuiltParts) {
  // All sizes but the last have a side below 2n + 2, where the parts overlap. 7 x 6 with n 2 still
  // keeps them apart, so the reference is also checked on the ordinary case.
  for (auto [pitch, height, n] : {std::tuple{4, 4, 2}, std::tuple{5, 4, 2}, std::tuple{4, 5, 2},
                                  std::tuple{3, 3, 1}, std::tuple{5, 5, 3}, std::tuple{7, 6, 2}}) {
    SCOPED_TRACE(testing::Message() << pitch << "x" << height << " n " << n);
    std::vector<uint8_t> b = Buffer(pitch * height, uint32_t(pitch * 7 + height + n));
    // The end part is one wider than the start part, hence n and n + 1.
    const std::vector<uint8_t> want =
        RefSteps(b, pitch, height, n, n + 1, n, n + 1);
    ASSERT_EQ(imgExtendBorderU8(b.data(), pitch, height, n), HDR_OK);
    EXPECT_EQ(b, want);
    ExpectGuard(b, pitch * height);
  }
  for (auto [pitch, height] : {std::pair{3, 3}, std::pair{3, 5}, std::pair{5, 3}}) {
    SCOPED_TRACE(testing::Message() << pitch << "x" << height);
    std::vector<uint8_t> b = Buffer(pitch * height, uint32_t(pitch * 5 + height));
    const std::vector<uint8_t> want = RefSteps(b, pitch, height, 1, 2, 1, 2);
    ASSERT_EQ(imgReplicateFrameU8(b.data(), pitch, height), HDR_OK);
    EXPECT_EQ(b, want);
    ExpectGuard(b, pitch * height);
  }
}

TEST(Border, ReplicateFrameRebuildsOneAtTheStartAndTwoAtTheEnd) {
  for (auto [pitch, height] : {std::pair{6, 6}, std::pair{4, 4}, std::pair{9, 5}}) {
    std::vector<uint8_t> b = Buffer(pitch * height, uint32_t(pitch * height));
    const std::vector<uint8_t> orig = b;
    ASSERT_EQ(imgReplicateFrameU8(b.data(), pitch, height), HDR_OK);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < pitch; ++x) {
        // For pitch 6 the kept columns are 1 to 3: column 0 repeats column 1, and columns 4 and 5
        // repeat column 3.
        ASSERT_EQ(b[size_t(y) * pitch + x],
                  orig[size_t(Clamp(y, 1, height - 3)) * pitch + Clamp(x, 1, pitch - 3)])
            << x << "," << y;
      }
    }
    ExpectGuard(b, pitch * height);
  }
  std::vector<uint8_t> b = Buffer(16, 2);
  const std::vector<uint8_t> orig = b;
  EXPECT_EQ(imgReplicateFrameU8(b.data(), 2, 5), HDR_ERR_PARAM);
  EXPECT_EQ(imgReplicateFrameU8(b.data(), 5, 2), HDR_ERR_PARAM);
  EXPECT_EQ(imgReplicateFrameU8(nullptr, 4, 4), HDR_ERR_PARAM);
  EXPECT_EQ(b, orig);
}

// Columns repeat from width 3 on and rows from height 3 on, each on its own;
// bytes past the width stay.
TEST(Border, RepeatBorder2TakesTheThirdFromEachEdge) {
  struct Case {
    int w, h, pitch;
  };
  // Width 5 and height 3 leave index 2 as the only source on their axis. A side of 2 or 1 is left
  // alone on that axis, even when the other axis is rebuilt.
  for (const Case c : {Case{7, 6, 9}, Case{4, 3, 6}, Case{5, 2, 5}, Case{2, 6, 4}, Case{1, 1, 3}}) {
    std::vector<uint8_t> b = Buffer(c.pitch * c.h, uint32_t(c.w * 17 + c.h));
    const std::vector<uint8_t> orig = b;
    ASSERT_EQ(imgRepeatBorder2U8(b.data(), c.w, c.h, c.pitch), HDR_OK);
    for (int y = 0; y < c.h; ++y) {
      // The inner max keeps the upper bound from falling below 2 for heights 3 and 4.
      const int sy = c.h < 3 ? y : Clamp(y, 2, std::max(c.h - 3, 2));
      for (int x = 0; x < c.pitch; ++x) {
        const int sx = x >= c.w || c.w < 3 ? x : Clamp(x, 2, std::max(c.w - 3, 2));
        // Padding bytes must keep their own row too, so rows may be copied only across the width.
        const int sr = x >= c.w ? y : sy;
        ASSERT_EQ(b[size_t(y) * c.pitch + x], orig[size_t(sr) * c.pitch + sx])
            << c.w << "x" << c.h << " at " << x << "," << y;
      }
    }
    ExpectGuard(b, c.pitch * c.h);
  }
  uint8_t cell = 1;
  EXPECT_EQ(imgRepeatBorder2U8(nullptr, 3, 3, 3), HDR_ERR_PARAM);
  EXPECT_EQ(imgRepeatBorder2U8(&cell, 0, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgRepeatBorder2U8(&cell, 2, 1, 1), HDR_ERR_PARAM);
  EXPECT_EQ(cell, 1);
}

TEST(Border, ExtendRectBorderTakesTheNearestRectanglePixel) {
  const int w = 9, h = 7, pitch = 12;
  struct R {
    int x0, x1, y0, y1;
  };
  // Rectangles are half-open. The list covers the full plane, single pixels, one reaching past the
  // edges, an empty one, an inverted one, and three lying wholly to the right, below and left of
  // the plane.
  const R rects[] = {{0, 9, 0, 7},    {4, 5, 3, 4},  {2, 6, 1, 5},  {0, 3, 4, 7},
                     {-4, 20, -2, 3}, {8, 9, 6, 7},  {3, 3, 1, 5},  {2, 6, 5, 2},
                     {12, 15, 1, 3},  {1, 4, 9, 12}, {-5, -1, 0, 7}};
  uint32_t seed = 9;
  for (const R& r : rects) {
    SCOPED_TRACE(testing::Message() << r.x0 << " " << r.x1 << " " << r.y0 << " " << r.y1);
    std::vector<uint8_t> b = Buffer(pitch * h, seed++);
    const std::vector<uint8_t> orig = b;
    ASSERT_EQ(imgExtendRectBorderU8(b.data(), w, h, pitch, r.x0, r.x1, r.y0, r.y1), HDR_OK);
    const int x0 = std::max(r.x0, 0), x1 = std::min(r.x1, w);
    const int y0 = std::max(r.y0, 0), y1 = std::min(r.y1, h);
    // A rectangle that is empty after clipping still returns HDR_OK but leaves the plane
    // untouched, since there is no pixel to repeat.
    const bool empty = x0 >= x1 || y0 >= y1;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < pitch; ++x) {
        const size_t i = size_t(y) * pitch + x;
        if (empty || x >= w) {
          ASSERT_EQ(b[i], orig[i]) << x << "," << y;
        } else {
          // The ends are exclusive, so the last source is x1 - 1 or y1 - 1. {-4, 20, -2, 3} clips
          // to rows 0 to 2, and rows 3 to 6 repeat row 2.
          ASSERT_EQ(b[i], orig[size_t(Clamp(y, y0, y1 - 1)) * pitch + Clamp(x, x0, x1 - 1)])
              << x << "," << y;
        }
      }
    }
    ExpectGuard(b, pitch * h);
  }
  uint8_t one = 0;
  EXPECT_EQ(imgExtendRectBorderU8(nullptr, 1, 1, 1, 0, 1, 0, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgExtendRectBorderU8(&one, 2, 1, 1, 0, 1, 0, 1), HDR_ERR_PARAM);
  EXPECT_EQ(imgExtendRectBorderU8(&one, 0, 1, 1, 0, 1, 0, 1), HDR_ERR_PARAM);
}

}  // namespace
