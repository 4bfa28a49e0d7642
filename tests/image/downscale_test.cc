// Integer downscaler: every (format, factor) pair against a tap-by-tap
// reference, the documented examples, argument errors and destination bounds.
#include "image/downscale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/random.h"

namespace {

// A caller-owned source frame with planes of their own and odd pitches. The
// planes hold the rows of the format's layout (halved chroma sizes rounded
// down) and end right after the last row's samples, so a read past the frame
// shows under AddressSanitizer.
struct Frame {
  std::vector<uint8_t> planes[3];
  PlanarImage img{};

  Frame(uint32_t format, int32_t w, int32_t h, uint32_t seed, int32_t pad = 3) {
    img.format = format;
    img.width = w;
    img.height = h;
    int64_t bytes[3] = {w, 0, 0};
    int64_t rows[3] = {h, 0, 0};
    const int32_t pairs = w / 2;
    switch (format) {
      case IMG_FMT_YUV420P:
        bytes[1] = bytes[2] = pairs;
        rows[1] = rows[2] = h / 2;
        break;
      case IMG_FMT_YUV422P:
        bytes[1] = bytes[2] = pairs;
        rows[1] = rows[2] = h;
        break;
      case IMG_FMT_NV12:
      case IMG_FMT_NV21:
        bytes[1] = 2 * pairs;
        rows[1] = h / 2;
        break;
      case IMG_FMT_NV16:
        bytes[1] = 2 * pairs;
        rows[1] = h;
        break;
      default: bytes[0] = 2 * int64_t(w); break;  // packed 4:2:2 or 16-bit samples
    }
    for (int i = 0; i < 3; ++i) {
      if (bytes[i] == 0 || rows[i] == 0) continue;
      img.pitch[i] = int32_t(bytes[i] + pad + i) | 1;  // odd pitches
      planes[i].resize(size_t(img.pitch[i] * (rows[i] - 1) + bytes[i]));
      vtrtest::FillRandom(planes[i].data(), planes[i].size(), seed * 7 + uint32_t(i));
      img.plane[i] = planes[i].data();
    }
  }
  uint8_t at(int p, int64_t x, int64_t y) const { return planes[p][size_t(y * img.pitch[p] + x)]; }
};

// A destination of w x h samples per plane with rows wider than w, filled
// with a sentinel so that any byte written outside w x h shows.
struct Thumb {
  static constexpr uint8_t kSentinel = 0xA5;
  std::vector<uint8_t> planes[3];
  PlanarImage img{};
  Thumb(int32_t w, int32_t h, int32_t extraRows = 2) {
    img.format = IMG_FMT_YUV444P;
    img.width = w;
    img.height = h;
    for (int i = 0; i < 3; ++i) {
      img.pitch[i] = w + 5 + 2 * i;
      planes[i].assign(size_t(img.pitch[i]) * size_t(h + extraRows), kSentinel);
      img.plane[i] = planes[i].data();
    }
  }
  uint8_t at(int p, int x, int y) const { return planes[p][size_t(y) * img.pitch[p] + x]; }
  bool untouched() const {
    for (const auto& p : planes) {
      for (uint8_t b : p) {
        if (b != kSentinel) return false;
      }
    }
    return true;
  }
};

// Sample access of the reference, written from the format descriptions.
struct RefReader {
  const Frame& f;
  int luma(int64_t x, int64_t y) const {
    if (f.img.format == IMG_FMT_YUYV || (f.img.format >> 8) == 0xD) return f.at(0, 2 * x, y);
    return f.at(0, x, y);
  }
  // c = 0: U, 1: V, of the chroma sample covering pixel (x, y).
  int chroma(int c, int64_t x, int64_t y) const {
    const int64_t j = x / 2;
    switch (f.img.format) {
      case IMG_FMT_YUV420P: return f.at(1 + c, j, y / 2);
      case IMG_FMT_YUV422P: return f.at(1 + c, j, y);
      case IMG_FMT_NV12: return f.at(1, 2 * j + c, y / 2);
      case IMG_FMT_NV21: return f.at(1, 2 * j + 1 - c, y / 2);
      case IMG_FMT_NV16: return f.at(1, 2 * j + c, y);
      default: return f.at(0, 4 * j + 1 + 2 * c, y);  // packed 4:2:2 bytes
    }
  }
  // plane 0: luma, 1: U, 2: V.
  int sample(int plane, int64_t x, int64_t y) const {
    return plane == 0 ? luma(x, y) : chroma(plane - 1, x, y);
  }
};

bool isPacked(uint32_t format) { return format == IMG_FMT_YUYV || (format >> 8) == 0xD; }

// Reference value of output (ox, oy) of one plane, tap by tap.
int refOutput(const Frame& f, int factor, int plane, int ox, int oy, int left, int top) {
  const RefReader rd{f};
  const int64_t bx = left + int64_t(factor) * ox;
  const int64_t by = top + int64_t(factor) * oy;
  const bool packed = isPacked(f.img.format);
  if (factor == 1) {
    if (plane == 0) return rd.luma(bx, by);
    const int64_t j = bx / 2;
    const int64_t prev = j > 0 ? j - 1 : 0;
    // The pair of the row's last pixel; with an odd width it holds that
    // pixel's U although its V byte lies past the row.
    const int64_t lastPair = (f.img.width - 1) / 2;
    const int64_t next = j < lastPair ? j + 1 : j;
    const int c = plane - 1;
    const int own = rd.chroma(c, 2 * j, by);
    const bool even = (bx % 2) == 0;
    if (c == 0) {  // U
      if (even) return own;
      return (own + rd.chroma(0, 2 * (packed ? next : prev), by)) / 2;
    }
    if (!even) return own;  // V
    return (own + rd.chroma(1, 2 * prev, by)) / 2;
  }
  std::vector<int> cols, rows;
  switch (factor) {
    case 2: cols = {0, 1}; break;
    case 3:
    case 4: cols = {0, 2}; break;
    case 5:
    case 6: cols = {0, 2, 4}; break;
    case 7: cols = {0, 3, 6}; break;
    default:
      cols =
          (f.img.format == IMG_FMT_NV21) ? std::vector<int>{0, 2, 4, 6} : std::vector<int>{0, 3, 6};
      break;
  }
  rows = cols;
  if (packed && factor == 3) rows = {0, 1, 2};
  if (f.img.format == IMG_FMT_NV16 && factor == 2 && plane > 0) {
    return rd.chroma(plane - 1, bx, by);
  }
  auto tap = [&](int a, int b) {
    int64_t x = bx + a;
    if (packed && factor >= 7 && plane == 0) x = 2 * (x / 2);
    return rd.sample(plane, x, by + b);
  };
  if (packed && factor == 3) {
    const int m01 = (tap(0, 0) + tap(2, 0) + tap(0, 1) + tap(2, 1)) / 4;
    const int m2 = (tap(0, 2) + tap(2, 2)) / 2;
    return int((int64_t(m2 + 2 * m01) * 349526) >> 20);
  }
  int sum = 0;
  for (int b : rows) {
    for (int a : cols) sum += tap(a, b);
  }
  const size_t n = rows.size() * cols.size();
  if (packed && factor >= 5) {
    const int corner = tap(cols.back(), rows.back());
    const int m8 = (sum - corner) / 8;
    return ((corner + 8 * m8) * 29127) >> 18;
  }
  if (n == 4) return sum / 4;
  if (n == 16) return (sum + 8) / 16;
  return (sum * 29127) >> 18;
}

struct Region {
  int left, top, outW, outH;
};

void expectMatchesReference(const Frame& f, int factor, const Thumb& t, const Region& r) {
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < r.outH; ++y) {
      for (int x = 0; x < r.outW; ++x) {
        ASSERT_EQ(t.at(p, x, y), refOutput(f, factor, p, x, y, r.left, r.top))
            << "plane " << p << " at (" << x << ", " << y << ")";
      }
    }
  }
  // Nothing outside the reduced size.
  for (int p = 0; p < 3; ++p) {
    for (int y = 0; y < t.img.height + 2; ++y) {
      for (int x = 0; x < t.img.pitch[p]; ++x) {
        if (x < r.outW && y < r.outH) continue;
        ASSERT_EQ(t.at(p, x, y), Thumb::kSentinel)
            << "plane " << p << " (" << x << ", " << y << ") written outside the thumbnail";
      }
    }
  }
}

const uint32_t kFormats[] = {IMG_FMT_YUV420P, IMG_FMT_YUV422P, IMG_FMT_NV12,
                             IMG_FMT_NV21,    IMG_FMT_NV16,    IMG_FMT_YUYV};

TEST(Downscale, EveryFormatAndFactorMatchesTheTapRule) {
  // Odd sizes leave a half pair and a half chroma row; even sizes reach the
  // row's last pair and the plane's last row.
  const int32_t sizes[][2] = {{53, 41}, {48, 32}};
  for (const auto& size : sizes) {
    const int32_t w = size[0], h = size[1];
    for (uint32_t format : kFormats) {
      for (int factor = 1; factor <= 8; ++factor) {
        SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << format << std::dec
                                        << " factor " << factor << " width " << w);
        Frame f(format, w, h, format + uint32_t(factor));
        const int outW = 2 * (w / (2 * factor));
        const int outH = 2 * (h / (2 * factor));
        Thumb t(outW, outH);
        ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, factor, nullptr), HDR_OK);
        expectMatchesReference(f, factor, t, Region{0, 0, outW, outH});
      }
    }
  }
}

TEST(Downscale, BayerFactorsOneToSevenReadThePackedBytes) {
  for (uint32_t format : {uint32_t(IMG_FMT_BAYER16_RGGB), uint32_t(IMG_FMT_BAYER16_BGGR)}) {
    for (int factor = 1; factor <= 7; ++factor) {
      SCOPED_TRACE(testing::Message() << "factor " << factor);
      Frame f(format, 45, 31, uint32_t(factor) * 11);
      const int outW = 2 * (45 / (2 * factor));
      const int outH = 2 * (31 / (2 * factor));
      Thumb t(outW, outH);
      ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, factor, nullptr), HDR_OK);
      expectMatchesReference(f, factor, t, Region{0, 0, outW, outH});
    }
  }
}

TEST(Downscale, RectangleIsShrunkToWholeBlocks) {
  // {16, 8, 53, 48} by 8: cols and rows 2, reads from (16, 8) to (47, 39).
  for (uint32_t format : kFormats) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << format);
    Frame f(format, 64, 56, 99);
    Thumb t(4, 4);
    const ImgRect rect{16, 8, 53, 48};
    ASSERT_EQ(imgDownscale(&f.img, &t.img, &rect, 8, nullptr), HDR_OK);
    expectMatchesReference(f, 8, t, Region{16, 8, 4, 4});
  }
  // Factor 1 with a rectangle away from column 0 uses the pair to its left.
  for (uint32_t format : kFormats) {
    Frame f(format, 20, 6, 5);
    Thumb t(8, 2);
    const ImgRect rect{6, 2, 13, 3};
    ASSERT_EQ(imgDownscale(&f.img, &t.img, &rect, 1, nullptr), HDR_OK);
    expectMatchesReference(f, 1, t, Region{6, 2, 8, 2});
  }
}

TEST(Downscale, OutputSizeAndUntouchedCases) {
  {
    // 100 x 70 by 8: 12 x 8 from columns 0..95 and rows 0..63.
    Frame f(IMG_FMT_NV21, 100, 70, 1);
    Thumb t(12, 8);
    ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, nullptr), HDR_OK);
    expectMatchesReference(f, 8, t, Region{0, 0, 12, 8});
  }
  struct Case {
    uint32_t format;
    int32_t w, h, factor, rc;
  } cases[] = {
      {IMG_FMT_NV21, 15, 15, 8, HDR_OK},  // smaller than one 16 x 16 block
      {IMG_FMT_NV21, 64, 64, 9, HDR_OK},  // factor above 8
      {IMG_FMT_NV21, 64, 64, 0, HDR_ERR_PARAM},
      {IMG_FMT_NV21, 64, 64, -3, HDR_ERR_PARAM},
      {IMG_FMT_GRAY8, 64, 64, 8, HDR_OK},  // no kernel for the format
      {IMG_FMT_YUV444P, 64, 64, 4, HDR_OK},
      {0xD05, 64, 64, 8, HDR_OK},  // Bayer family, unnamed cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << "format 0x" << c.format << std::dec << " factor " << c.factor);
    Frame f(c.format, c.w, c.h, 3);
    Thumb t(8, 8);
    EXPECT_EQ(imgDownscale(&f.img, &t.img, nullptr, c.factor, nullptr), c.rc);
    EXPECT_TRUE(t.untouched());
  }
}

// A record whose width or height is below 1 (down to INT32_MIN) has no whole
// block: nothing is written, and the Bayer reduction reports gains of 0.
TEST(Downscale, SidesBelowOneHaveNoBlock) {
  for (const auto& [w, h] : {std::pair{INT32_MIN, 32}, std::pair{64, INT32_MIN},
                             std::pair{-5, 32}, std::pair{0, 32}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    Frame f(IMG_FMT_NV21, 64, 32, 4);
    f.img.width = w;
    f.img.height = h;
    Thumb t(8, 4);
    EXPECT_EQ(imgDownscale(&f.img, &t.img, nullptr, 8, nullptr), HDR_OK);
    EXPECT_TRUE(t.untouched());
    Frame raw(IMG_FMT_BAYER16_RGGB, 64, 32, 5);
    raw.img.width = w;
    raw.img.height = h;
    int32_t stats[3] = {64, 77, 77};
    EXPECT_EQ(imgDownscale(&raw.img, &t.img, nullptr, 8, stats), HDR_OK);
    EXPECT_TRUE(t.untouched());
    EXPECT_EQ(stats[1], 0);
    EXPECT_EQ(stats[2], 0);
  }
}

TEST(Downscale, UniformFramesShowTheNineTapQuirk) {
  struct Case {
    uint32_t format;
    int factor;
    uint8_t expected;
  } cases[] = {
      {IMG_FMT_NV12, 8, 254},    {IMG_FMT_NV16, 8, 254}, {IMG_FMT_YUV420P, 8, 254},
      {IMG_FMT_YUV422P, 8, 254}, {IMG_FMT_NV21, 8, 255}, {IMG_FMT_NV12, 4, 255},
      {IMG_FMT_NV16, 4, 255},    {IMG_FMT_NV21, 4, 255}, {IMG_FMT_YUV420P, 4, 255},
      {IMG_FMT_YUV422P, 4, 255},
  };
  for (const Case& c : cases) {
    Frame f(c.format, 32, 32, 1);
    for (auto& p : f.planes) std::fill(p.begin(), p.end(), uint8_t(255));
    const int out = 2 * (32 / (2 * c.factor));
    Thumb t(out, out);
    ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, c.factor, nullptr), HDR_OK);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(t.at(p, out - 1, out - 1), c.expected)
          << std::hex << "format 0x" << c.format << std::dec << " factor " << c.factor;
    }
  }
}

TEST(Downscale, Nv21ByTwoAndByThreeByHand) {
  Frame f(IMG_FMT_NV21, 12, 12, 17);
  {
    Thumb t(6, 6);
    ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 2, nullptr), HDR_OK);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(t.at(1, x, y), f.at(1, 2 * x + 1, y));  // U: byte 2x + 1
        EXPECT_EQ(t.at(2, x, y), f.at(1, 2 * x, y));      // V: byte 2x
      }
    }
  }
  {
    Thumb t(4, 4);
    ASSERT_EQ(imgDownscale(&f.img, &t.img, nullptr, 3, nullptr), HDR_OK);
    const int y10 = (f.at(0, 3, 0) + f.at(0, 5, 0) + f.at(0, 3, 2) + f.at(0, 5, 2)) >> 2;
    EXPECT_EQ(t.at(0, 1, 0), y10);
    // U of pairs 1 and 2 of chroma rows 0 and 1 (byte 2j + 1 in NV21).
    const int u10 = (f.at(1, 3, 0) + f.at(1, 5, 0) + f.at(1, 3, 1) + f.at(1, 5, 1)) >> 2;
    EXPECT_EQ(t.at(1, 1, 0), u10);
  }
}

TEST(Downscale, BadArgumentsAreRefusedWithoutWriting) {
  Frame f(IMG_FMT_NV12, 64, 32, 2);
  Thumb t(8, 4);
  EXPECT_EQ(imgDownscale(nullptr, &t.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  EXPECT_EQ(imgDownscale(&f.img, nullptr, nullptr, 8, nullptr), HDR_ERR_PARAM);
  const ImgRect outside{0, 0, 64, 31};  // right is inclusive: one beyond
  const ImgRect negative{-2, 0, 31, 31};
  const ImgRect oddLeft{1, 0, 32, 31};
  const ImgRect oddTop{0, 3, 31, 31};
  for (const ImgRect* r : {&outside, &negative, &oddLeft, &oddTop}) {
    EXPECT_EQ(imgDownscale(&f.img, &t.img, r, 8, nullptr), HDR_ERR_PARAM);
  }
  // A destination smaller than the reduced size, or a missing plane.
  Thumb narrow(7, 4);
  EXPECT_EQ(imgDownscale(&f.img, &narrow.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  Thumb shortThumb(8, 3);
  EXPECT_EQ(imgDownscale(&f.img, &shortThumb.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  Thumb noPlane(8, 4);
  noPlane.img.plane[2] = nullptr;
  EXPECT_EQ(imgDownscale(&f.img, &noPlane.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  // Chroma planes of 4:2:0 have half the rows the reduction writes.
  Thumb halfChroma(8, 4);
  halfChroma.img.format = IMG_FMT_YUV420P;
  EXPECT_EQ(imgDownscale(&f.img, &halfChroma.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  EXPECT_TRUE(halfChroma.untouched());
  Frame noChroma(IMG_FMT_NV12, 64, 32, 2);
  noChroma.img.plane[1] = nullptr;
  EXPECT_EQ(imgDownscale(&noChroma.img, &t.img, nullptr, 8, nullptr), HDR_ERR_PARAM);
  // A source pitch shorter than the bytes of a row of its plane (or negative)
  // would run the last rows past a plane of pitch x rows bytes.
  struct PitchCase {
    uint32_t format;
    int plane;
    int32_t pitch;
  } pitches[] = {{IMG_FMT_NV12, 0, 63}, {IMG_FMT_NV12, 1, -64}, {IMG_FMT_YUV420P, 2, 31},
                 {IMG_FMT_YUYV, 0, 127}, {IMG_FMT_BAYER16_GRBG, 0, 0}};
  for (const PitchCase& c : pitches) {
    SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " plane " << c.plane);
    Frame shortPitch(c.format, 64, 32, 2);
    shortPitch.img.pitch[c.plane] = c.pitch;
    int32_t stats[3] = {64, 0, 0};
    EXPECT_EQ(imgDownscale(&shortPitch.img, &t.img, nullptr, 8, stats), HDR_ERR_PARAM);
  }
  EXPECT_TRUE(t.untouched());
  EXPECT_TRUE(narrow.untouched());
  EXPECT_TRUE(shortThumb.untouched());
  // A taller destination is fine: rows below the reduced height stay.
  Thumb tall(8, 6);
  EXPECT_EQ(imgDownscale(&f.img, &tall.img, nullptr, 8, nullptr), HDR_OK);
  EXPECT_EQ(tall.at(0, 0, 4), Thumb::kSentinel);
}

}  // namespace
