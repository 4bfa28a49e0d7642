// Exposure ratios with their block statistics, frame roles and block chroma
// means, on small hand-made thumbnails and frames.
#include "engine/frame_roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/tables.h"

namespace {

// An engine context with block statistic planes for a frame of w x h pixels
// (32-pixel blocks, one padding cell around), planes filled with a sentinel.
struct BlockEngine {
  static constexpr uint16_t kSentinel = 0xBEEF;
  std::unique_ptr<HdrEngine> engine = std::make_unique<HdrEngine>();
  std::vector<uint16_t> maps;
  BlockEngine(int32_t frameW, int32_t frameH) {
    engine->blockCols = (frameW + 31) / 32;
    engine->blockRows = (frameH + 31) / 32;
    engine->blockColsPadded = engine->blockCols + 2;
    engine->blockRowsPadded = engine->blockRows + 2;
    maps.assign(size_t(planeCells()) * 12, kSentinel);
    engine->blockMaps = maps.data();
  }
  int32_t planeCells() const { return engine->blockColsPadded * engine->blockRowsPadded; }
  uint16_t block(int plane, int bx, int by) const {
    return maps[size_t(plane * planeCells() + by * engine->blockCols + bx)];
  }
};

// A thumbnail of w x h with its own planes, all three at the given values.
struct Thumb {
  std::vector<uint8_t> planes[3];
  PlanarImage img{};
  Thumb(int32_t w, int32_t h, uint8_t y, uint8_t u = 128, uint8_t v = 128,
        uint32_t format = IMG_FMT_YUV444P) {
    img.format = format;
    img.width = w;
    img.height = h;
    const uint8_t init[3] = {y, u, v};
    for (int i = 0; i < 3; ++i) {
      img.pitch[i] = w + 3;
      planes[i].assign(size_t(img.pitch[i]) * size_t(h), init[i]);
      img.plane[i] = planes[i].data();
    }
  }
  uint8_t& at(int p, int x, int y) { return planes[p][size_t(y) * img.pitch[p] + x]; }
};

// A linear table of 16 per code: mean 880.64 lies at code 55.04.
std::vector<uint16_t> sixteenPerCode() {
  std::vector<uint16_t> lut(256);
  for (int v = 0; v < 256; ++v) lut[size_t(v)] = uint16_t(16 * v);
  return lut;
}

TEST(ExposureRatio, UniformThumbnailsGiveTheirRatio) {
  const auto lut = sixteenPerCode();
  struct Case {
    uint8_t code;
    double ratio;
  } cases[] = {
      {0, 32.0},  // black: not 16
      {3, 16.0},  // 880.64 / 48 = 18.3, limited
      {55, 880.64 / 880.0},
      {100, 880.64 / 1600.0},
      {255, 880.64 / 4080.0},
  };
  for (const Case& c : cases) {
    BlockEngine be(64, 64);
    Thumb t(8, 8, c.code);
    std::vector<uint32_t> hist(256, 7);
    EXPECT_DOUBLE_EQ(hdrExposureRatio(be.engine.get(), &t.img, hist.data(), 1, lut.data()),
                     c.ratio);
    for (int v = 0; v < 256; ++v) {
      EXPECT_EQ(hist[size_t(v)], v == c.code ? 64u : 0u) << "level " << v;
    }
    for (int by = 0; by < 2; ++by) {
      for (int bx = 0; bx < 2; ++bx) EXPECT_EQ(be.block(1, bx, by), c.code);
    }
    // Plane 1 only, and only its first blockCols x blockRows entries.
    EXPECT_EQ(be.maps[size_t(be.planeCells() + 4)], BlockEngine::kSentinel);
    EXPECT_EQ(be.block(0, 0, 0), BlockEngine::kSentinel);
    EXPECT_EQ(be.block(2, 0, 0), BlockEngine::kSentinel);
  }
}

TEST(ExposureRatio, EngineLinearTableGivesTheMeanOfItsCodes) {
  // With the sRGB decoding table the mean is linearLut8[c]; code 10 gives
  // 880.64 / 12 = 73.4, limited to 16.
  for (int code : {10, 128, 200}) {
    BlockEngine be(64, 64);
    Thumb t(8, 8, uint8_t(code));
    std::vector<uint32_t> hist(256);
    const double expected = 880.64 / kHdrLinearLut8[code];
    EXPECT_DOUBLE_EQ(hdrExposureRatio(be.engine.get(), &t.img, hist.data(), 0, kHdrLinearLut8),
                     expected > 16.0 ? 16.0 : expected);
  }
}

TEST(ExposureRatio, BlockMeansRoundAndAddTheChromaDistance) {
  const auto lut = sixteenPerCode();
  BlockEngine be(32, 32);
  Thumb t(4, 4, 0, 130, 125);  // chroma term (2 + 3 + 1) >> 1 = 3 per pixel
  for (int i = 0; i < 8; ++i) t.at(0, i % 4, i / 4) = 1;
  std::vector<uint32_t> hist(256);
  hdrExposureRatio(be.engine.get(), &t.img, hist.data(), 0, lut.data());
  // (8 + 16 x 3 + 8) >> 4 = 4; without chroma (8 + 8) >> 4 would be 1.
  EXPECT_EQ(be.block(0, 0, 0), 4);
  Thumb grey(4, 4, 0);
  for (int i = 0; i < 8; ++i) grey.at(0, i % 4, i / 4) = 1;
  hdrExposureRatio(be.engine.get(), &grey.img, hist.data(), 0, lut.data());
  EXPECT_EQ(be.block(0, 0, 0), 1);  // 16 pixels summing to 8
}

TEST(ExposureRatio, PartialBlocksCopyTheirNeighbours) {
  const auto lut = sixteenPerCode();
  {
    // A 1000-pixel-wide frame: 124-pixel thumbnail, 32 block columns of
    // which the last (31) copies column 30. Y = column: mean 4g + 2.
    BlockEngine be(1000, 64);
    Thumb t(124, 8, 0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 124; ++x) t.at(0, x, y) = uint8_t(x);
    }
    std::vector<uint32_t> hist(256);
    hdrExposureRatio(be.engine.get(), &t.img, hist.data(), 2, lut.data());
    EXPECT_EQ(be.engine->blockCols, 32);
    for (int by = 0; by < 2; ++by) {
      EXPECT_EQ(be.block(2, 0, by), 2);
      EXPECT_EQ(be.block(2, 30, by), 122);
      EXPECT_EQ(be.block(2, 31, by), 122);
    }
  }
  {
    // An 80 x 80 frame: 10 x 10 thumbnail, 3 x 3 blocks over 2 x 2 whole
    // groups; rows and columns 8 and 9 count in the histogram only.
    BlockEngine be(80, 80);
    Thumb t(10, 10, 0);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) t.at(0, x, y) = uint8_t(10 * y + x);
    }
    std::vector<uint32_t> hist(256);
    hdrExposureRatio(be.engine.get(), &t.img, hist.data(), 0, lut.data());
    for (int v = 0; v < 100; ++v) EXPECT_EQ(hist[size_t(v)], 1u) << v;
    // Block (1, 1): rows 4..7, columns 4..7 sum to 968: (968 + 8) >> 4 = 61.
    EXPECT_EQ(be.block(0, 1, 1), 61);
    for (int by = 0; by < 3; ++by) EXPECT_EQ(be.block(0, 2, by), be.block(0, 1, by));
    for (int bx = 0; bx < 3; ++bx) EXPECT_EQ(be.block(0, bx, 2), be.block(0, bx, 1));
  }
}

TEST(ExposureRatio, UnmeasurableThumbnailsGiveThirtyTwo) {
  const auto lut = sixteenPerCode();
  BlockEngine be(64, 64);
  std::vector<uint32_t> hist(256, 9);
  Thumb nv21(8, 8, 200, 128, 128, IMG_FMT_NV21);
  EXPECT_EQ(hdrExposureRatio(be.engine.get(), &nv21.img, hist.data(), 0, lut.data()), 32.0);
  EXPECT_EQ(hist, std::vector<uint32_t>(256, 0));
  EXPECT_EQ(be.block(0, 1, 1), 0);  // cleared all the same
  Thumb empty(0, 0, 0);
  EXPECT_EQ(hdrExposureRatio(be.engine.get(), &empty.img, hist.data(), 0, lut.data()), 32.0);
  EXPECT_EQ(hdrExposureRatio(nullptr, &empty.img, hist.data(), 0, lut.data()), 32.0);
  // A frame narrower and shorter than one block: no neighbour to copy.
  BlockEngine tiny(20, 20);
  Thumb small(2, 2, 100);
  EXPECT_DOUBLE_EQ(hdrExposureRatio(tiny.engine.get(), &small.img, hist.data(), 0, lut.data()),
                   880.64 / 1600.0);
  EXPECT_EQ(tiny.block(0, 0, 0), 0);
}

struct Order {
  double r[3];
  int32_t dark, ref, bright;
};

TEST(OrderFrames, ThreeFramesOverEveryWeakOrder) {
  const Order cases[] = {
      {{1, 2, 3}, 2, 1, 0}, {{1, 3, 2}, 1, 2, 0},       {{2, 3, 1}, 1, 0, 2}, {{2, 1, 3}, 2, 0, 1},
      {{3, 1, 2}, 0, 2, 1}, {{3, 2, 1}, 0, 1, 2},       {{1, 1, 2}, 2, 0, 1}, {{2, 2, 1}, 0, 1, 2},
      {{1, 2, 1}, 1, 0, 2}, {{2, 1, 2}, 0, 2, 1},       {{1, 2, 2}, 1, 2, 0}, {{2, 1, 1}, 0, 2, 1},
      {{1, 1, 1}, 0, 2, 1}, {{2.0, 1.0, 4.0}, 2, 0, 1},
  };
  for (const Order& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r[0] << " " << c.r[1] << " " << c.r[2]);
    HdrEngine engine{};
    engine.excludedFrames = 3;
    ASSERT_EQ(hdrOrderFrames(&engine, c.r, 3), HDR_OK);
    EXPECT_EQ(engine.darkIndex, c.dark);
    EXPECT_EQ(engine.refIndex, c.ref);
    EXPECT_EQ(engine.brightIndex, c.bright);
    EXPECT_EQ(engine.excludedFrames, 0);
  }
}

TEST(OrderFrames, TwoFramesAndOtherCounts) {
  const Order two[] = {{{1.5, 1.5}, 1, 0, 0}, {{2.0, 1.0}, 0, 1, 1}, {{1.0, 2.0}, 1, 0, 0}};
  for (const Order& c : two) {
    HdrEngine engine{};
    ASSERT_EQ(hdrOrderFrames(&engine, c.r, 2), HDR_OK);
    EXPECT_EQ(engine.darkIndex, c.dark);
    EXPECT_EQ(engine.refIndex, c.ref);
    EXPECT_EQ(engine.brightIndex, c.bright);
    EXPECT_EQ(engine.excludedFrames, 2);
  }
  const double ratios[4] = {3, 2, 1, 4};
  for (int32_t count : {0, 1, 4}) {
    HdrEngine engine{};
    engine.darkIndex = engine.refIndex = engine.brightIndex = 2;
    engine.excludedFrames = 1;
    ASSERT_EQ(hdrOrderFrames(&engine, ratios, count), HDR_OK);
    EXPECT_EQ(engine.darkIndex, 0);
    EXPECT_EQ(engine.refIndex, 0);
    EXPECT_EQ(engine.brightIndex, 0);
    EXPECT_EQ(engine.excludedFrames, 0);
  }
  HdrEngine engine{};
  EXPECT_EQ(hdrOrderFrames(nullptr, ratios, 3), HDR_ERR_PARAM);
  EXPECT_EQ(hdrOrderFrames(&engine, nullptr, 2), HDR_ERR_PARAM);
}

// A frame whose U samples hold their chroma column and V samples 100 plus
// their chroma row, in the layout of the format.
struct ChromaFrame {
  std::vector<uint8_t> planes[3];
  PlanarImage img{};
  ChromaFrame(uint32_t format, int32_t w, int32_t h) {
    img.format = format;
    img.width = w;
    img.height = h;
    const bool half = format == IMG_FMT_YUV420P || format == 0x605 || format == IMG_FMT_NV12 ||
                      format == IMG_FMT_NV21;
    const int32_t chromaRows = half ? h / 2 : h;
    auto plane = [&](int i, int32_t pitch, int32_t rows) {
      img.pitch[i] = pitch;
      planes[i].assign(size_t(pitch) * size_t(rows), 0);
      img.plane[i] = planes[i].data();
    };
    auto put = [&](int i, int32_t row, int32_t byte, int v) {
      planes[i][size_t(row) * img.pitch[i] + size_t(byte)] = uint8_t(v);
    };
    switch (format) {
      case IMG_FMT_YUV420P:
      case 0x605:
      case IMG_FMT_YUV422P:
        plane(0, w + 4, h);
        plane(1, w / 2 + 3, chromaRows);
        plane(2, w / 2 + 5, chromaRows);
        for (int r = 0; r < chromaRows; ++r) {
          for (int j = 0; j < w / 2; ++j) put(1, r, j, j), put(2, r, j, 100 + r);
        }
        break;
      case IMG_FMT_NV12:
      case IMG_FMT_NV21:
      case IMG_FMT_NV16: {
        plane(0, w + 4, h);
        plane(1, w + 6, chromaRows);
        const int uByte = format == IMG_FMT_NV21 ? 1 : 0;
        for (int r = 0; r < chromaRows; ++r) {
          for (int j = 0; j < w / 2; ++j)
            put(1, r, 2 * j + uByte, j), put(1, r, 2 * j + 1 - uByte, 100 + r);
        }
        break;
      }
      case IMG_FMT_YUYV:
        plane(0, 2 * w + 4, h);
        for (int r = 0; r < h; ++r) {
          for (int j = 0; j < w / 2; ++j) put(0, r, 4 * j + 1, j), put(0, r, 4 * j + 3, 100 + r);
        }
        break;
      default:  // thumbnails and RAW: planes of bytes that must not be read as chroma
        plane(0, 2 * w + 4, h);
        plane(1, w + 4, h);
        plane(2, w + 4, h);
        for (auto& p : planes) std::fill(p.begin(), p.end(), uint8_t(77));
        break;
    }
  }
};

TEST(BlockChromaSums, MeansPerFormatWithPartialBlocks) {
  // 100 x 72: 4 x 3 blocks, 3 x 2 of them whole. U means 16 bx + 6 (chroma
  // columns 16 bx + 0, 4, 8, 12); V means 106 + 16 by for chroma at half
  // height, 112 + 32 by at full height; the last column and row are copies.
  struct Case {
    uint32_t format;
    bool halfHeight, swapped;
  } cases[] = {
      {IMG_FMT_YUV420P, true, false}, {0x605, true, false},       {IMG_FMT_YUV422P, false, false},
      {IMG_FMT_NV12, true, false},    {IMG_FMT_NV21, true, true}, {IMG_FMT_NV16, false, false},
      {IMG_FMT_YUYV, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << c.format);
    BlockEngine be(100, 72);
    ChromaFrame f(c.format, 100, 72);
    PlanarImage frames[2] = {PlanarImage{}, f.img};
    std::vector<uint16_t> first(12, 0xBEEF), second(12, 0xBEEF);
    hdrBlockChromaSums(be.engine.get(), frames, 1, first.data(), second.data());
    for (int by = 0; by < 3; ++by) {
      for (int bx = 0; bx < 4; ++bx) {
        const int wx = bx < 3 ? bx : 2, wy = by < 2 ? by : 1;
        const int u = 16 * wx + 6;
        const int v = c.halfHeight ? 106 + 16 * wy : 112 + 32 * wy;
        EXPECT_EQ(first[size_t(4 * by + bx)], c.swapped ? v : u) << bx << ", " << by;
        EXPECT_EQ(second[size_t(4 * by + bx)], c.swapped ? u : v) << bx << ", " << by;
      }
    }
  }
}

TEST(BlockChromaSums, OtherFormatsAndSmallFramesGiveZeros) {
  for (uint32_t format :
       {uint32_t(IMG_FMT_YUV444P), uint32_t(IMG_FMT_BAYER16_RGGB), uint32_t(IMG_FMT_GRAY8)}) {
    BlockEngine be(64, 64);
    ChromaFrame f(format, 64, 64);
    std::vector<uint16_t> first(4, 0xBEEF), second(4, 0xBEEF);
    hdrBlockChromaSums(be.engine.get(), &f.img, 0, first.data(), second.data());
    EXPECT_EQ(first, std::vector<uint16_t>(4, 0));
    EXPECT_EQ(second, std::vector<uint16_t>(4, 0));
  }
  // Narrower and shorter than a block: one block with nothing whole in it.
  BlockEngine be(20, 20);
  ChromaFrame f(IMG_FMT_NV21, 20, 20);
  std::vector<uint16_t> first(1, 0xBEEF), second(1, 0xBEEF);
  hdrBlockChromaSums(be.engine.get(), &f.img, 0, first.data(), second.data());
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(second[0], 0);
}

// An odd height of the form 8k + 1 puts a sample row on the last luma row,
// which a 4:2:0 frame has no chroma row for: it is left out (the planes end
// at their last row), so the means equal those of the frame one row shorter.
TEST(BlockChromaSums, OddHeightReadsNoChromaRowPastThePlane) {
  for (uint32_t format : {uint32_t(IMG_FMT_NV21), uint32_t(IMG_FMT_YUV420P)}) {
    SCOPED_TRACE(testing::Message() << std::hex << "format 0x" << format);
    BlockEngine be(100, 105);
    ChromaFrame odd(format, 100, 105), even(format, 100, 104);
    std::vector<uint16_t> first(16), second(16), first2(16), second2(16);
    hdrBlockChromaSums(be.engine.get(), &odd.img, 0, first.data(), second.data());
    hdrBlockChromaSums(be.engine.get(), &even.img, 0, first2.data(), second2.data());
    EXPECT_EQ(first, first2);
    EXPECT_EQ(second, second2);
  }
}

}  // namespace
