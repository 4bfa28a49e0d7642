// Packed 4:2:2 <-> NV21: the pair rules, odd sizes and tight pitches, errors.
#include "image/yuyv_nv21.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/random.h"

namespace {

constexpr uint8_t kFill = 0xEE;

// An image whose planes are separate vectors of exactly pitch x rows bytes,
// so that AddressSanitizer reports any access past a plane's last row.
struct Frame {
  std::vector<uint8_t> p[2];
  PlanarImage img{};

  static Frame yuyv(int32_t w, int32_t h, int32_t pitch, uint32_t seed) {
    Frame f;
    f.p[0].assign(size_t(pitch) * size_t(h), kFill);
    if (seed != 0) vtrtest::FillRandom(f.p[0].data(), f.p[0].size(), seed);
    f.img = PlanarImage{
        IMG_FMT_YUYV, w, h, {f.p[0].data(), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
    return f;
  }
  static Frame nv21(int32_t w, int32_t h, int32_t pitch0, int32_t pitch1, uint32_t seed) {
    Frame f;
    f.p[0].assign(size_t(pitch0) * size_t(h), kFill);
    f.p[1].assign(size_t(pitch1) * size_t(h / 2), kFill);
    if (seed != 0) {
      vtrtest::FillRandom(f.p[0].data(), f.p[0].size(), seed);
      vtrtest::FillRandom(f.p[1].data(), f.p[1].size(), seed + 1);
    }
    f.img = PlanarImage{IMG_FMT_NV21,
                        w,
                        h,
                        {f.p[0].data(), f.p[1].data(), nullptr, nullptr},
                        {pitch0, pitch1, 0, 0}};
    return f;
  }
  // Frames move their vectors; the record must follow the new storage.
  Frame() = default;
  Frame(Frame&& o) noexcept : img(o.img) {
    for (int i = 0; i < 2; ++i) {
      p[i] = std::move(o.p[i]);
      if (!p[i].empty()) img.plane[i] = p[i].data();
    }
  }
};

int32_t ceil4(int32_t n) { return (n + 3) & ~3; }

// Reference, pixel by pixel: luma x of row r is packed byte 2x; pair k's U
// and V are bytes 4k + 1 and 4k + 3 of the even row; a half pair without its
// V byte takes the previous pair's V; nothing beyond the width is written
// except the half pair's U where the chroma pitch holds it.
void refYuyvToNv21(const PlanarImage& s, Frame& d) {
  const int32_t w = d.img.width, h = d.img.height;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* row = s.plane[0] + r * s.pitch[0];
    for (int32_t x = 0; x < w; ++x) d.img.plane[0][r * d.img.pitch[0] + x] = row[2 * x];
    if (r % 2 != 0 || r + 1 >= h) continue;
    uint8_t* vu = d.img.plane[1] + (r / 2) * d.img.pitch[1];
    for (int32_t k = 0; 2 * k < w; ++k) {
      bool hasV = 4 * k + 3 < s.pitch[0];
      vu[2 * k] = hasV ? row[4 * k + 3] : row[4 * k - 1];
      if (2 * k + 1 < d.img.pitch[1]) vu[2 * k + 1] = row[4 * k + 1];
    }
  }
}

// Reference: packed byte 2x is luma x; the byte after an even pixel is U
// (chroma byte x + 1), after an odd pixel V (chroma byte x - 1); an odd
// width's half pair fills its Y1 and V slots, where the pitch holds them,
// with the last luma and the last V.
void refNv21ToYuyv(const PlanarImage& s, Frame& d) {
  const int32_t w = d.img.width, h = d.img.height;
  const int32_t lastChroma = s.height / 2 - 1;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* y = s.plane[0] + r * s.pitch[0];
    const uint8_t* vu = s.plane[1] + std::min(r / 2, lastChroma) * s.pitch[1];
    uint8_t* o = d.img.plane[0] + r * d.img.pitch[0];
    for (int32_t x = 0; x < w; ++x) {
      o[2 * x] = y[x];
      if (x % 2 == 1) {
        o[2 * x + 1] = vu[x - 1];
      } else {
        o[2 * x + 1] = x + 1 < s.pitch[1] ? vu[x + 1] : vu[x - 1];
      }
    }
    if (w % 2 == 1 && 2 * w + 1 < d.img.pitch[0]) {
      o[2 * w] = y[w - 1];
      o[2 * w + 1] = vu[w - 1];
    }
  }
}

TEST(ImageYuyvNv21, TwoByTwoExampleBothWays) {
  // Y0 U0 Y1 V0 / Y2 U1 Y3 V1
  Frame src = Frame::yuyv(2, 2, 4, 0);
  const uint8_t packed[8] = {10, 20, 11, 30, 12, 21, 13, 31};
  std::copy(packed, packed + 8, src.p[0].begin());
  Frame nv = Frame::nv21(2, 2, 2, 2, 0);
  ASSERT_EQ(imgYuyvToNv21(&src.img, &nv.img), 0);
  EXPECT_EQ(nv.p[0], (std::vector<uint8_t>{10, 11, 12, 13}));
  EXPECT_EQ(nv.p[1], (std::vector<uint8_t>{30, 20}));  // V0 U0; row 1's chroma dropped
  Frame back = Frame::yuyv(2, 2, 4, 0);
  ASSERT_EQ(imgNv21ToYuyv(&nv.img, &back.img), 0);
  EXPECT_EQ(back.p[0], (std::vector<uint8_t>{10, 20, 11, 30, 12, 20, 13, 30}));
}

TEST(ImageYuyvNv21, HeightFiveGivesTwoChromaRows) {
  Frame src = Frame::yuyv(4, 5, 8, 3);
  Frame nv = Frame::nv21(4, 5, 4, 4, 0);
  nv.p[1].resize(12, kFill);  // a third chroma row that must stay untouched
  nv.img.plane[1] = nv.p[1].data();
  ASSERT_EQ(imgYuyvToNv21(&src.img, &nv.img), 0);
  for (int r = 0; r < 5; ++r)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(nv.p[0][size_t(r * 4 + x)], src.p[0][size_t(r * 8 + 2 * x)]);
  for (int c = 0; c < 2; ++c) {
    const uint8_t* row = &src.p[0][size_t(2 * c * 8)];  // rows 0 and 2
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(nv.p[1][size_t(c * 4 + 2 * k)], row[4 * k + 3]);
      EXPECT_EQ(nv.p[1][size_t(c * 4 + 2 * k + 1)], row[4 * k + 1]);
    }
  }
  for (int i = 8; i < 12; ++i) EXPECT_EQ(nv.p[1][size_t(i)], kFill);
}

TEST(ImageYuyvNv21, MatchesReferenceOnAllSmallSizes) {
  // Layout pitches (rounded to 4) and tight ones (exactly the row), widths
  // 2 to 33, heights 2 to 7.
  for (int tight = 0; tight < 2; ++tight) {
    for (int32_t w = 2; w <= 33; ++w) {
      for (int32_t h = 2; h <= 7; ++h) {
        SCOPED_TRACE(testing::Message() << w << " x " << h << (tight ? " tight" : " layout"));
        const int32_t yp = tight ? 2 * w : ceil4(2 * w);
        const int32_t np = tight ? w : ceil4(w);
        const uint32_t seed = uint32_t(w * 16 + h);
        Frame packed = Frame::yuyv(w, h, yp, seed);
        Frame got = Frame::nv21(w, h, np, np, 0);
        Frame want = Frame::nv21(w, h, np, np, 0);
        ASSERT_EQ(imgYuyvToNv21(&packed.img, &got.img), 0);
        refYuyvToNv21(packed.img, want);
        ASSERT_EQ(got.p[0], want.p[0]);
        ASSERT_EQ(got.p[1], want.p[1]);

        Frame nv = Frame::nv21(w, h, np, np, seed + 7);
        Frame out = Frame::yuyv(w, h, yp, 0);
        Frame ref = Frame::yuyv(w, h, yp, 0);
        ASSERT_EQ(imgNv21ToYuyv(&nv.img, &out.img), 0);
        refNv21ToYuyv(nv.img, ref);
        ASSERT_EQ(out.p[0], ref.p[0]);
      }
    }
  }
}

TEST(ImageYuyvNv21, RoundTripKeepsLumaAndEvenRowChroma) {
  const int32_t w = 12, h = 6;
  Frame src = Frame::yuyv(w, h, 2 * w, 21);
  Frame nv = Frame::nv21(w, h, w, w, 0);
  Frame back = Frame::yuyv(w, h, 2 * w, 0);
  ASSERT_EQ(imgYuyvToNv21(&src.img, &nv.img), 0);
  ASSERT_EQ(imgNv21ToYuyv(&nv.img, &back.img), 0);
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* chromaRow = &src.p[0][size_t((r & ~1) * 2 * w)];
    for (int32_t b = 0; b < 2 * w; ++b) {
      uint8_t want = (b % 2 == 0) ? src.p[0][size_t(r * 2 * w + b)] : chromaRow[b];
      ASSERT_EQ(back.p[0][size_t(r * 2 * w + b)], want) << "row " << r << " byte " << b;
    }
  }
}

TEST(ImageYuyvNv21, SmallerDestinationTakesTheTopLeftPart) {
  Frame src = Frame::yuyv(10, 8, 20, 5);
  Frame got = Frame::nv21(6, 4, 6, 6, 0);
  Frame want = Frame::nv21(6, 4, 6, 6, 0);
  ASSERT_EQ(imgYuyvToNv21(&src.img, &got.img), 0);
  refYuyvToNv21(src.img, want);
  EXPECT_EQ(got.p[0], want.p[0]);
  EXPECT_EQ(got.p[1], want.p[1]);

  Frame nv = Frame::nv21(10, 7, 10, 10, 6);  // odd height: 3 chroma rows
  Frame out = Frame::yuyv(7, 7, 14, 0);
  Frame ref = Frame::yuyv(7, 7, 14, 0);
  ASSERT_EQ(imgNv21ToYuyv(&nv.img, &out.img), 0);
  refNv21ToYuyv(nv.img, ref);
  EXPECT_EQ(out.p[0], ref.p[0]);
}

TEST(ImageYuyvNv21, OddHeightRepeatsTheLastChromaRow) {
  Frame nv = Frame::nv21(4, 5, 4, 4, 8);  // chroma rows 0 and 1 only
  Frame out = Frame::yuyv(4, 5, 8, 0);
  ASSERT_EQ(imgNv21ToYuyv(&nv.img, &out.img), 0);
  for (int b = 0; b < 8; b += 2) {
    // Row 4 would take chroma row 2, which does not exist: row 1 stands in.
    EXPECT_EQ(out.p[0][size_t(4 * 8 + b + 1)], out.p[0][size_t(3 * 8 + b + 1)]);
  }
  EXPECT_EQ(out.p[0][4 * 8 + 1], nv.p[1][4 + 1]);
  EXPECT_EQ(out.p[0][4 * 8 + 3], nv.p[1][4 + 0]);
}

struct ErrorCase {
  const char* what;
  bool toNv21;
  uint32_t srcFormat, dstFormat;
  int32_t srcW, srcH, dstW, dstH;
  int32_t expected;
};

const ErrorCase kErrors[] = {
    {"width 1", true, IMG_FMT_YUYV, IMG_FMT_NV21, 4, 4, 1, 4, -2},
    {"width 1", false, IMG_FMT_NV21, IMG_FMT_YUYV, 4, 4, 1, 4, -2},
    {"height 1", true, IMG_FMT_YUYV, IMG_FMT_NV21, 4, 4, 4, 1, -2},
    {"NV12 source", false, IMG_FMT_NV12, IMG_FMT_YUYV, 4, 4, 4, 4, -2},
    {"NV21 output", false, IMG_FMT_NV21, IMG_FMT_NV21, 4, 4, 4, 4, -2},
    {"source of width 1", false, IMG_FMT_NV21, IMG_FMT_YUYV, 1, 4, 1, 4, -2},
    {"wider destination", true, IMG_FMT_YUYV, IMG_FMT_NV21, 4, 4, 6, 4, -2},
    {"taller destination", true, IMG_FMT_YUYV, IMG_FMT_NV21, 4, 4, 4, 6, -2},
    {"wider destination", false, IMG_FMT_NV21, IMG_FMT_YUYV, 4, 4, 6, 4, -2},
    {"taller destination", false, IMG_FMT_NV21, IMG_FMT_YUYV, 4, 4, 4, 6, -2},
};

TEST(ImageYuyvNv21, ErrorsWriteNothing) {
  for (const ErrorCase& c : kErrors) {
    SCOPED_TRACE(c.what);
    // Buffers big enough for either size, so only the checks stop the call.
    Frame packed = Frame::yuyv(8, 8, 16, 4);
    Frame nv = Frame::nv21(8, 8, 8, 8, 4);
    PlanarImage& s = c.toNv21 ? packed.img : nv.img;
    PlanarImage& d = c.toNv21 ? nv.img : packed.img;
    s.format = c.srcFormat;
    s.width = c.srcW;
    s.height = c.srcH;
    d.format = c.dstFormat;
    d.width = c.dstW;
    d.height = c.dstH;
    std::vector<uint8_t> before0 = c.toNv21 ? nv.p[0] : packed.p[0];
    std::vector<uint8_t> before1 = nv.p[1];
    int32_t rc = c.toNv21 ? imgYuyvToNv21(&s, &d) : imgNv21ToYuyv(&s, &d);
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(c.toNv21 ? nv.p[0] : packed.p[0], before0);
    EXPECT_EQ(nv.p[1], before1);
  }
}

TEST(ImageYuyvNv21, NullRecordsMissingPlanesAndShortPitches) {
  Frame packed = Frame::yuyv(4, 4, 8, 1);
  Frame nv = Frame::nv21(4, 4, 4, 4, 1);
  EXPECT_EQ(imgYuyvToNv21(nullptr, &nv.img), -1);
  EXPECT_EQ(imgYuyvToNv21(&packed.img, nullptr), -1);
  EXPECT_EQ(imgNv21ToYuyv(nullptr, &packed.img), -1);
  EXPECT_EQ(imgNv21ToYuyv(&nv.img, nullptr), -1);
  PlanarImage noChroma = nv.img;
  noChroma.plane[1] = nullptr;
  EXPECT_EQ(imgYuyvToNv21(&packed.img, &noChroma), -2);
  EXPECT_EQ(imgNv21ToYuyv(&noChroma, &packed.img), -2);
  PlanarImage shortPacked = packed.img;
  shortPacked.pitch[0] = 7;
  EXPECT_EQ(imgYuyvToNv21(&shortPacked, &nv.img), -2);
  EXPECT_EQ(imgNv21ToYuyv(&nv.img, &shortPacked), -2);
  PlanarImage shortChroma = nv.img;
  shortChroma.pitch[1] = 3;
  EXPECT_EQ(imgYuyvToNv21(&packed.img, &shortChroma), -2);
  EXPECT_EQ(imgNv21ToYuyv(&shortChroma, &packed.img), -2);
}

}  // namespace
