// Working-resolution tone step: the YUV roll-off over every 10-bit value,
// the RAW roll-off with its 8-bit limit, the face protection at 2 and 3
// levels, the weaker highlight table (strength 3 and 10, mode 1024), missing
// inputs and every allocation failure.
#include "fusion/tone_working.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/tables.h"
#include "fusion/detail_gain.h"
#include "tone_engine.h"

namespace {

using vtrtest::TestPool;
using vtrtest::ToneEngine;

constexpr int32_t kSide = 32;

int32_t Toned(int32_t g, int32_t linear) {
  const int32_t v = (g * linear) >> 10;
  return kHdrOutputLut12[v < 4095 ? v : 4095];
}

// A 32 x 32 ToneEngine with a zero base layer, the main table of the given
// strength and no highlight (ghostWeightBright 0).
class WorkingEngine : public ToneEngine {
 public:
  WorkingEngine(CvxMemHandle mem, int32_t strength) : ToneEngine(kSide, kSide, mem) {
    HdrEngine* e = get();
    e->baseLayer = imgMemAllocZeroed<uint16_t>(mem, kSide * kSide);
    e->baseLayerWidth = e->baseLayerHeight = kSide;
    tmBuildDetailGainLut(e->detailGainLut, strength, 1024);
    e->strength = strength;
  }
  int32_t run() { return tmApplyToneWorking(mem(), get()); }
  uint8_t out(int32_t x, int32_t y) { return at(get()->workImage, 0, x, y); }
  void index(int32_t x, int32_t y, int16_t d) { get()->baseLayer[y * kSide + x] = uint16_t(d); }
  // p = x + 32 y: every 10-bit value once.
  void rampSamples() {
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) setSample16(x, y, uint16_t(x + kSide * y));
  }
  void fillSamples(uint16_t p) {
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) setSample16(x, y, p);
  }
  void setFaceMask(int32_t x0, int32_t y0, int32_t side) {
    HdrEngine* e = get();
    ASSERT_EQ(imgCreate(&e->faceMask, kSide, kSide, IMG_FMT_GRAY8, mem()), HDR_OK);
    fill(e->faceMask, 0, [=](int32_t x, int32_t y) {
      return uint8_t(x >= x0 && x < x0 + side && y >= y0 && y < y0 + side ? 255 : 0);
    });
  }
};

// The YUV value of p with gain g: t up to q = 96, then the roll-off.
int32_t YuvValue(int32_t g, int32_t p) {
  const int32_t t = Toned(g, kHdrLinearLut10[p]);
  const int32_t q = p >> 2;
  return q <= 96 ? t : ((256 - q) * t + q * (q - 96) + 80) / 160;
}

TEST(ToneWorking, YuvRollOffOverEveryValue) {
  TestPool pool;
  WorkingEngine e(pool.mem(), 0);
  e.rampSamples();
  ASSERT_EQ(e.run(), HDR_OK);
  for (int32_t p = 0; p < 1024; ++p) {
    const int32_t t = kHdrOutputLut12[kHdrLinearLut10[p]];
    const int32_t got = e.out(p % kSide, p / kSide);
    if (p <= 387) {
      ASSERT_EQ(got, t) << p;
    } else {
      ASSERT_EQ(got, YuvValue(1024, p)) << p;
    }
  }
  const int32_t t = kHdrOutputLut12[kHdrLinearLut10[1020]];
  EXPECT_EQ(e.out(1020 % kSide, 1020 / kSide), (t + 255 * 159 + 80) / 160);
  // Gains follow the tone index: strength 20 at index 1024 is 1579.
  WorkingEngine g(pool.mem(), 20);
  g.rampSamples();
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) g.index(x, y, 1024);
  ASSERT_EQ(g.run(), HDR_OK);
  for (int32_t p = 0; p < 1024; p += 7)
    ASSERT_EQ(g.out(p % kSide, p / kSide), YuvValue(1579, p)) << p;
}

TEST(ToneWorking, RawRollOffStaysEightBit) {
  TestPool pool;
  WorkingEngine e(pool.mem(), 20);
  e->rawMode = 1;
  // v = x + 32 y split over planes 0 and 1; odd columns take index -1024
  // (gain 664), even ones index 0 (gain 1024, never rolled off).
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) {
      const int32_t v = x + kSide * y;
      e->workImage->plane[0][y * e->workImage->pitch[0] + x] = uint8_t(v >> 8);
      e->workImage->plane[1][y * e->workImage->pitch[1] + x] = uint8_t(v & 255);
      e.index(x, y, (x & 1) != 0 ? -1024 : 0);
    }
  }
  ASSERT_EQ(e.run(), HDR_OK);
  for (int32_t v = 0; v < 1024; ++v) {
    const int32_t g = (v & 1) != 0 ? 664 : 1024;
    const int32_t q = (v + 2) >> 2;
    const int32_t t = Toned(g, kHdrLinearLut10[v]);
    int32_t expect = t;
    if (g < 1024 && q > 192) expect = std::min((t * (256 - q) + q * (q - 192) + 32) >> 6, 255);
    ASSERT_EQ(e.out(v % kSide, v / kSide), expect) << v;
  }
  // q = 193 (v = 771): (63 t + 225) >> 6; v = 1023 (q = 256) is 255, not 0.
  const int32_t t = Toned(664, kHdrLinearLut10[771]);
  EXPECT_EQ(e.out(771 % kSide, 771 / kSide), (63 * t + 225) >> 6);
  EXPECT_EQ(e.out(1023 % kSide, 1023 / kSide), 255);
}

TEST(ToneWorking, FacesBrighterByThreeLevelsArePulledBack) {
  // p = 400 (untoned level 100) everywhere with index 1024 at strength 20
  // (gain 1579): toned value w; faces of 16 x 16 at (8, 8); the reference
  // luma w - 2 or w - 3.
  const int32_t w = YuvValue(1579, 400);
  ASSERT_GT(w, 110);
  for (int32_t darker : {2, 3}) {
    for (int32_t onReference : {0, 1}) {
      TestPool pool;
      WorkingEngine e(pool.mem(), 20);
      e.fillSamples(400);
      for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) e.index(x, y, 1024);
      e.setFaceMask(8, 8, 16);
      e->faceOnReference = onReference;
      e.fillLuma(1, vtrtest::Constant(uint8_t(w - darker)));
      ASSERT_EQ(e.run(), HDR_OK);
      const bool pulled = darker == 3 && onReference == 1;
      // Deep inside the grown, smoothed mask m = 255; far outside 0.
      EXPECT_EQ(e.out(16, 16), pulled ? (w + 255 * 100) >> 8 : w) << darker << onReference;
      EXPECT_EQ(e.out(0, 0), w);
      EXPECT_EQ(e.out(31, 31), w);
      // Two pixels out, on the mask's soft edge (m = 153), partly pulled.
      EXPECT_EQ(e.out(6, 16), pulled ? ((256 - 153) * w + 153 * 100) >> 8 : w);
    }
  }
}

TEST(ToneWorking, HighlightsTakeTheWeakerTable) {
  // Reference luma 200 and the brightest weight 256 everywhere: the mask is
  // 255 away from the border. Index 2000 at strength 3 (second table of
  // strength 0, unity) and 10 (second table of strength 5).
  for (int32_t strength : {3, 10}) {
    TestPool pool;
    WorkingEngine e(pool.mem(), strength);
    e.fillSamples(600);
    e.fillLuma(1, vtrtest::Constant(200));
    for (int64_t i = 0; i < e.plane(); ++i) e->ghostWeightBright[i] = 256;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) e.index(x, y, 2000);
    ASSERT_EQ(e.run(), HDR_OK);
    std::vector<uint16_t> weaker(65536);
    tmBuildDetailGainLut(weaker.data(), strength - 5 > 0 ? strength - 5 : 0, 1024);
    if (strength == 3) {
      EXPECT_EQ(weaker, std::vector<uint16_t>(65536, 1024));
    }
    const int32_t v = YuvValue(e->detailGainLut[2000], 600);
    const int32_t t2 = Toned(weaker[2000], kHdrLinearLut10[600]);
    EXPECT_NE(v, t2);
    EXPECT_EQ(e.out(16, 16), (v + 255 * t2 + 128) >> 8) << strength;
  }
}

TEST(ToneWorking, Mode1024ReadsTheBrightestThumbnail) {
  for (uint32_t mode : {uint32_t(HDR_MODE_DEFAULT), uint32_t(HDR_MODE_VARIANT)}) {
    TestPool pool;
    WorkingEngine e(pool.mem(), 20);
    e->mode = mode;
    e.fillSamples(600);
    e.fillLuma(1, vtrtest::Constant(50));   // reference: no highlight
    e.fillLuma(2, vtrtest::Constant(200));  // brightest: highlight
    for (int64_t i = 0; i < e.plane(); ++i) e->ghostWeightBright[i] = 256;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) e.index(x, y, 2000);
    ASSERT_EQ(e.run(), HDR_OK);
    std::vector<uint16_t> weaker(65536);
    tmBuildDetailGainLut(weaker.data(), 15, 1024);
    const int32_t v = YuvValue(e->detailGainLut[2000], 600);
    const int32_t retoned = (v + 255 * Toned(weaker[2000], kHdrLinearLut10[600]) + 128) >> 8;
    EXPECT_NE(v, retoned);
    EXPECT_EQ(e.out(16, 16), mode == HDR_MODE_VARIANT ? retoned : v);
  }
}

TEST(ToneWorking, MissingInputsAndEveryAllocationFailure) {
  TestPool pool;
  {
    WorkingEngine e(pool.mem(), 0);
    uint16_t* table = e->detailGainLut;
    e->detailGainLut = nullptr;
    EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
    e->detailGainLut = table;
    uint16_t* base = e->baseLayer;
    e->baseLayer = nullptr;
    EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
    e->baseLayer = base;
    uint16_t* bright = e->ghostWeightBright;
    e->ghostWeightBright = nullptr;
    EXPECT_EQ(e.run(), HDR_ERR_NOMEM);
    e->ghostWeightBright = bright;
    EXPECT_EQ(tmApplyToneWorking(pool.mem(), nullptr), HDR_ERR_NOMEM);
  }
  for (int32_t road = 0; road < 3; ++road) {  // highlights, faces, RAW
    WorkingEngine e(pool.mem(), 20);
    e.fillSamples(600);
    if (road == 1) {
      e.setFaceMask(8, 8, 16);
      e->faceOnReference = 1;
    }
    e->rawMode = road == 2 ? 1 : 0;
    const int64_t live = pool.live();
    vtrtest::ForEachCallFailure([&] { return e.run(); },
                                [&](int32_t rc, bool injected) {
                                  EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << road;
                                  EXPECT_EQ(pool.live(), live) << road;
                                });
  }
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
