// The two-frame process: its own steps as rules, and whole calls through
// VTR_HDR_Init(256) and VTR_HDR_Process on synthetic pairs: the reference
// alone for a featureless pair, the result in a same-size output, the
// placement in outputs of other sizes, every output byte written, static
// scenes, allocation failures in every manager, reuse of a handle, and one
// checksum.
#include "altengine/process_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "altengine/face_task_pair.h"
#include "altengine/fusion_pair.h"
#include "altengine/mesh_warp.h"
#include "altengine/output_write.h"
#include "altengine/process_stages.h"
#include "multiexposure/crop_rescale.h"
#include "engine/tables.h"
#include "image/filter_guided.h"
#include "multiexposure/call_fixture.h"
#include "platform/corvex_test.h"

namespace {

using vtrtest::Burst;
using vtrtest::CallSet;
using vtrtest::GuardedImage;
using vtrtest::Handle;
using vtrtest::Scene;
using vtrtest::View;
using vtrtest::MeanLuma;
using vtrtest::VisibleNv;

// ---- The driver's own steps ----

TEST(AltPairSteps, ReferenceIsTheBrighterFrameAndFrameZeroOnATie) {
  EXPECT_EQ(altPairReference(10.0, 20.0), 1);
  EXPECT_EQ(altPairReference(20.0, 10.0), 0);
  EXPECT_EQ(altPairReference(15.0, 15.0), 0);
}

TEST(AltPairSteps, WeightsSwitchAbove224) {
  for (int32_t v : {0, 100, 224}) {
    EXPECT_EQ(altPairWeightAt(v).ref, 128) << v;
    EXPECT_EQ(altPairWeightAt(v).dark, 0) << v;
  }
  for (int32_t v : {225, 255}) {
    EXPECT_EQ(altPairWeightAt(v).ref, 36) << v;
    EXPECT_EQ(altPairWeightAt(v).dark, 128) << v;
  }
}

TEST(AltPairSteps, GhostLevelsFromTheTwoHistograms) {
  uint32_t hr[256] = {}, ha[256] = {};
  // Reference: 1 everywhere but a valley at 100 (smallest smoothed sum,
  // first of the equal ones 99..101 is not equal: 100 has weight 2).
  for (uint32_t& v : hr) v = 10;
  hr[100] = 0;
  hr[200] = 30;  // hr[192..255] = 63 x 10 + 30 = 660; hr[240..255] = 160
  // Other frame: 100 at 250, 70 at 245, 500 at 150.
  ha[250] = 100;
  ha[245] = 70;
  ha[150] = 500;
  AltPairThresholds t = altPairThresholds(hr, ha);
  EXPECT_EQ(t.dark, 100);
  EXPECT_EQ(t.match240, 245);  // 100 + 70 > 160 first at 245
  EXPECT_EQ(t.match192, 150);  // 170 + 500 > 660 first at 150
  // Nothing in the other frame's tail: the fallbacks 32 and 0.
  uint32_t none[256] = {};
  t = altPairThresholds(hr, none);
  EXPECT_EQ(t.match192, 32);
  EXPECT_EQ(t.match240, 0);
  // A flat reference histogram: the first k, 64.
  EXPECT_EQ(altPairThresholds(none, none).dark, 64);
}

TEST(AltPairSteps, DarkCorrectionByHand) {
  // c = 100, x = 140, a = 512 (0.5), b = 400, toned = ya (identity table).
  struct Case {
    int32_t e, ya;
    int32_t corr, bias;
  };
  // e = 0: b = ((102400 - 512 ya + 64) >> 7 + 0 + 32) >> 6 ... computed:
  //   ya 224: (102400 - 114688 + 64) >> 7 = -96 (floor of -95.5), b = (-96 x 64 + 32) >> 6 = -96
  //   corr = (100 x 64 + 32) >> 6 = 100.
  //   ya 225: base -100 (floor(-12224/128 - ...)), then the highlight blend with d = 128.
  const Case cases[] = {
      // e = 0: only the model's own bias.
      {0, 224, 100, -96},
      // ya 225: base b = (102400 - 115200 + 64) >> 7 = -100; c = 100;
      // d = 128: c = (128 + 100 x 31 + 16) >> 5 = 101; b = (((131072 - 115200) >> 7) x 1
      // + (-100) x 31 + 16) >> 5 = (124 - 3100 + 16) >> 5 = -93.
      {0, 225, 101, -93},
      // ya 255: base b = (102400 - 130560 + 64) >> 7 = -220; c = 100;
      // c = (128 x 31 + 100 + 16) >> 5 = 127; b = ((131072 - 130560) >> 7) x 31 - 220 + 16
      // = (124 - 220 + 16) >> 5 = -80 >> 5 = -3.
      {0, 255, 127, -3},
      // e = 32: b = (400 x 32 + 32 x (-96) + 32) >> 6 = (12800 - 3072 + 32) >> 6 = 152;
      // c = (140 x 32 + 100 x 32 + 32) >> 6 = 120.
      {32, 224, 120, 152},
      // e = 64: b = (25600 + 32) >> 6 = 400; c = (140 x 64 + 32) >> 6 = 140.
      {64, 224, 140, 400},
      // e = 64, ya 225: c = 140 then (128 + 140 x 31 + 16) >> 5 = 140;
      // b = (124 + 400 x 31 + 16) >> 5 = 12540 >> 5 = 391.
      {64, 225, 140, 391},
  };
  for (const Case& c : cases) {
    const AltPairDarkCorrection r = altPairDarkCorrectionAt(100, 140, 512, 400, c.ya, c.ya, c.e);
    EXPECT_EQ(r.corr, c.corr) << c.e << " " << c.ya;
    EXPECT_EQ(r.bias, c.bias) << c.e << " " << c.ya;
  }
  // The bias saturates to 16 bits instead of wrapping.
  EXPECT_EQ(altPairDarkCorrectionAt(255, 0, -32768, 32767, 200, 200, 0).bias, 32767);
  EXPECT_EQ(altPairEdgeWeight(64), 0);
  EXPECT_EQ(altPairEdgeWeight(100), 36);
  EXPECT_EQ(altPairEdgeWeight(200), 64);
}

// ---- Whole calls ----

constexpr int32_t kW = 320, kH = 240;

// A textured scene seen by two frames two stops apart (frame 0 the darker).
std::vector<View> PairViews() { return {View{0.35}, View{1.0}}; }

uint64_t Hash(const std::vector<uint8_t>& v) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A flat NV21 frame.
vtrtest::OwnedFrame FlatFrame(int32_t w, int32_t h, uint8_t luma) {
  vtrtest::OwnedFrame f;
  int32_t rows[3] = {0, 0, 0};
  imgSetLayout(&f.image, w, h, IMG_FMT_NV21, rows);
  const size_t luma_bytes = size_t(f.image.pitch[0]) * size_t(rows[0]);
  f.pixels.assign(luma_bytes + size_t(f.image.pitch[1]) * size_t(rows[1]), 128);
  std::fill(f.pixels.begin(), f.pixels.begin() + int64_t(luma_bytes), luma);
  f.image.plane[0] = f.pixels.data();
  f.image.plane[1] = f.pixels.data() + luma_bytes;
  return f;
}

struct CallResult {
  int32_t rc = -1;
  std::vector<uint8_t> out;
  std::vector<uint8_t> frame0, frame1;
  ImgRect common{};
  int32_t regFailed = -1;
};

// One call of a fresh burst on h (a fresh handle when null) into an output
// of ow x oh.
CallResult Call(const std::vector<View>& views, int32_t w, int32_t h, int32_t ow, int32_t oh,
                Handle* handle = nullptr, uint8_t fill = 0x5C) {
  Scene scene(77);
  Burst burst(scene, views, w, h, IMG_FMT_NV21);
  CallSet set(burst);
  GuardedImage out(ow, oh, IMG_FMT_NV21, fill);
  Handle local(HDR_MODE_ENGINE2);
  Handle& hd = handle != nullptr ? *handle : local;
  CallResult r;
  r.rc = hd.process(set.set(), out.get());
  EXPECT_TRUE(out.guardsIntact());
  r.out = VisibleNv(*out.get());
  r.frame0 = VisibleNv(burst.images[0]);
  r.frame1 = VisibleNv(burst.images[1]);
  const AltEngine* e = hd.engine()->altEngine;
  r.common = e->commonRect;
  r.regFailed = e->regFailed[e->darkIndex];
  return r;
}

TEST(AltProcessPair, FeaturelessReferenceGivesTheReferenceFrame) {
  vtrtest::OwnedFrame f0 = FlatFrame(kW, kH, 60), f1 = FlatFrame(kW, kH, 150);
  const PlanarImage frames[2] = {f0.image, f1.image};
  CallSet set(frames, 2);
  GuardedImage out(kW, kH, IMG_FMT_NV21);
  const std::vector<uint8_t> before0 = VisibleNv(f0.image), before1 = VisibleNv(f1.image);
  Handle h(HDR_MODE_ENGINE2);
  ASSERT_EQ(h.process(set.set(), out.get()), HDR_OK);
  EXPECT_EQ(h.engine()->altEngine->refIndex, 1);
  EXPECT_EQ(h.engine()->altEngine->regFailed[0], 1);
  EXPECT_EQ(VisibleNv(*out.get()), before1);
  EXPECT_EQ(VisibleNv(f0.image), before0);
  EXPECT_EQ(VisibleNv(f1.image), before1);
  // A smaller output gets the reference's centre; frame 0 stays too.
  GuardedImage small(kW / 2, kH / 2, IMG_FMT_NV21);
  ASSERT_EQ(h.process(set.set(), small.get()), HDR_OK);
  GuardedImage want(kW / 2, kH / 2, IMG_FMT_NV21);
  ASSERT_EQ(altWriteOutputPair(nullptr, &f1.image, want.get()), HDR_OK);
  EXPECT_EQ(VisibleNv(*small.get()), VisibleNv(*want.get()));
  EXPECT_EQ(VisibleNv(f0.image), before0);
}

TEST(AltProcessPair, SameSizeOutputGetsTheResultAndTheFramesStay) {
  Scene scene(77);
  Burst burst(scene, PairViews(), kW, kH, IMG_FMT_NV21);
  const std::vector<uint8_t> before0 = VisibleNv(burst.images[0]);
  const std::vector<uint8_t> before1 = VisibleNv(burst.images[1]);
  const CallResult r = Call(PairViews(), kW, kH, kW, kH);
  ASSERT_EQ(r.rc, HDR_OK);
  EXPECT_EQ(r.regFailed, 0);
  EXPECT_EQ(r.frame0, before0);
  EXPECT_EQ(r.frame1, before1);
  EXPECT_NE(r.out, before1);
  // Static scene: the whole frame is valid.
  EXPECT_EQ(r.common.left, 0);
  EXPECT_EQ(r.common.top, 0);
  EXPECT_EQ(r.common.right, kW);
  EXPECT_EQ(r.common.bottom, kH);
  // 32 x 32 block means lie between the two frames' (+-2).
  for (int32_t by = 0; by + 32 <= kH; by += 32) {
    for (int32_t bx = 0; bx + 32 <= kW; bx += 32) {
      double m[3] = {0, 0, 0};
      const std::vector<uint8_t>* planes[3] = {&r.out, &before0, &before1};
      for (int i = 0; i < 3; ++i) {
        int64_t s = 0;
        for (int32_t y = by; y < by + 32; ++y) {
          for (int32_t x = bx; x < bx + 32; ++x) s += (*planes[i])[size_t(y) * kW + x];
        }
        m[i] = double(s) / 1024.0;
      }
      EXPECT_GE(m[0], m[1] - 2.0) << bx << "," << by;
      EXPECT_LE(m[0], m[2] + 2.0) << bx << "," << by;
    }
  }
}

TEST(AltProcessPair, OutputsOfOtherSizesGetTheResultPlaced) {
  const CallResult full = Call(PairViews(), kW, kH, kW, kH);
  ASSERT_EQ(full.rc, HDR_OK);
  // The same-size result as an NV21 image, written by the output rule.
  std::vector<uint8_t> bytes = full.out;
  PlanarImage src{};
  int32_t rows[3];
  imgSetLayout(&src, kW, kH, IMG_FMT_NV21, rows);
  ASSERT_EQ(src.pitch[0], kW);
  src.plane[0] = bytes.data();
  src.plane[1] = bytes.data() + size_t(kW) * kH;
  struct Size {
    int32_t w, h;
  };
  for (const Size s : {Size{200, 120}, Size{kW - 2, kH}, Size{400, 300}, Size{240, 320}}) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    const CallResult r = Call(PairViews(), kW, kH, s.w, s.h);
    ASSERT_EQ(r.rc, HDR_OK);
    GuardedImage want(s.w, s.h, IMG_FMT_NV21);
    ASSERT_EQ(altWriteOutputPair(nullptr, &src, want.get()), HDR_OK);
    EXPECT_EQ(r.out, VisibleNv(*want.get()));
  }
}

TEST(AltProcessPair, EveryOutputByteIsWritten) {
  // 4k + 2 rows: two different fills must give the same bytes.
  const int32_t h = 4 * 60 + 2;
  const CallResult a = Call(PairViews(), kW, h, kW, h, nullptr, 0x11);
  const CallResult b = Call(PairViews(), kW, h, kW, h, nullptr, 0xEE);
  ASSERT_EQ(a.rc, HDR_OK);
  ASSERT_EQ(b.rc, HDR_OK);
  EXPECT_EQ(a.out, b.out);
}

TEST(AltProcessPair, ReusedHandleEqualsFreshHandles) {
  const CallResult fresh = Call(PairViews(), kW, kH, kW, kH);
  ASSERT_EQ(fresh.rc, HDR_OK);
  Handle h(HDR_MODE_ENGINE2);
  int32_t calls = 0;
  VTR_HDR_SetCallback(
      h.get(), [](int32_t, int32_t, void* user) { return ++*static_cast<int32_t*>(user) * 0; },
      &calls);
  // A call whose registration fails first, then the textured pair twice.
  {
    vtrtest::OwnedFrame f0 = FlatFrame(kW, kH, 60), f1 = FlatFrame(kW, kH, 150);
    const PlanarImage frames[2] = {f0.image, f1.image};
    CallSet set(frames, 2);
    GuardedImage out(kW, kH, IMG_FMT_NV21);
    ASSERT_EQ(h.process(set.set(), out.get()), HDR_OK);
    ASSERT_EQ(h.engine()->altEngine->regFailed[0], 1);
  }
  for (int i = 0; i < 2; ++i) {
    const CallResult r = Call(PairViews(), kW, kH, kW, kH, &h);
    ASSERT_EQ(r.rc, HDR_OK);
    EXPECT_EQ(r.out, fresh.out) << i;
  }
  EXPECT_EQ(calls, 0);
}

// What a probe sees of a static call once the ghost stage has run.
struct StaticSeen {
  int64_t ghostPixels = -1;
  int32_t gridMax = -1;
  int32_t flags = -1;
};
StaticSeen gStatic;

int32_t StaticProbe(AltEngine* e, int32_t id) {
  if (id != kAltStageFuseLuma) return HDR_OK;
  const PlanarImage* m = e->darkGhostMask;
  gStatic.ghostPixels = 0;
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) {
      gStatic.ghostPixels += m->plane[0][y * m->pitch[0] + x] != 0;
    }
  }
  gStatic.gridMax = 0;
  const int64_t nodes = int64_t(e->gridCols) * e->gridRows;
  for (int64_t i = 0; i < 2 * nodes; ++i) {
    const int32_t v = e->gridX[e->darkIndex][i];
    gStatic.gridMax = std::max(gStatic.gridMax, v < 0 ? -v : v);
  }
  gStatic.flags = e->ghostOverSaturation + e->ghostOverHighlight;
  return HDR_OK;
}

// A static pair (the textured scene above a grey ramp, two stops apart):
// no ghost, zero grids, the whole frame valid, block means between the two
// frames', and the ramp monotone. 640 x 480 at scale 4 and 4016 x 512 at
// scale 8 (above the two-frame threshold).
TEST(AltProcessPair, StaticPairWithARamp) {
  // In the wide frame the work image holds four times the texture per pixel
  // and the detail gain lifts bright textured blocks up to 8 codes above the
  // reference (2000 x 512 at scale 4 shows the same, 4 codes): 10 there.
  struct Size {
    int32_t w, h, scale;
    double slack;
  };
  for (const Size sz : {Size{640, 480, 4, 2.0}, Size{4016, 512, 8, 10.0}}) {
    SCOPED_TRACE(testing::Message() << sz.w << " x " << sz.h);
    // Both frames see the scene at EV 0; the lowest quarter becomes a ramp
    // and frame 0 is then taken two stops down through the linear tables.
    Scene scene(80, sz.w + 512);
    Burst burst(scene, {View{}, View{}}, sz.w, sz.h, IMG_FMT_NV21);
    const int32_t ramp0 = sz.h - sz.h / 4;
    for (int32_t i = 0; i < 2; ++i) {
      PlanarImage& f = burst.images[i];
      for (int32_t y = 0; y < sz.h; ++y) {
        uint8_t* row = f.plane[0] + int64_t(y) * f.pitch[0];
        for (int32_t x = 0; x < sz.w; ++x) {
          if (y >= ramp0) row[x] = uint8_t(30 + 190 * x / (sz.w - 1));
          if (i == 0) row[x] = kHdrOutputLut12[kHdrLinearLut8[row[x]] / 4];
        }
      }
    }
    const std::vector<uint8_t> f0 = VisibleNv(burst.images[0]), f1 = VisibleNv(burst.images[1]);
    CallSet set(burst);
    GuardedImage out(sz.w, sz.h, IMG_FMT_NV21);
    Handle h(HDR_MODE_ENGINE2);
    gStatic = StaticSeen{};
    altStages.probe = StaticProbe;
    const int32_t rc = h.process(set.set(), out.get());
    altStages.probe = nullptr;
    ASSERT_EQ(rc, HDR_OK);
    const AltEngine* e = h.engine()->altEngine;
    // A face found in the texture would blend its own luma: this scene holds
    // none the trained detector takes for one.
    EXPECT_EQ(e->faceCount, 0);
    EXPECT_EQ(e->scale, sz.scale);
    EXPECT_EQ(e->regFailed[0], 0);
    EXPECT_EQ(gStatic.ghostPixels, 0);
    EXPECT_EQ(gStatic.gridMax, 0);
    EXPECT_EQ(gStatic.flags, 0);
    EXPECT_EQ(e->commonRect.left, 0);
    EXPECT_EQ(e->commonRect.top, 0);
    EXPECT_EQ(e->commonRect.right, sz.w);
    EXPECT_EQ(e->commonRect.bottom, sz.h);
    const std::vector<uint8_t> r = VisibleNv(*out.get());
    auto blockMean = [&](const std::vector<uint8_t>& v, int32_t bx, int32_t by) {
      int64_t sum = 0;
      for (int32_t y = by; y < by + 32; ++y) {
        for (int32_t x = bx; x < bx + 32; ++x) sum += v[size_t(y) * sz.w + x];
      }
      return double(sum) / 1024.0;
    };
    for (int32_t by = 0; by + 32 <= sz.h; by += 32) {
      for (int32_t bx = 0; bx + 32 <= sz.w; bx += 32) {
        const double m = blockMean(r, bx, by);
        EXPECT_GE(m, blockMean(f0, bx, by) - sz.slack) << bx << "," << by;
        EXPECT_LE(m, blockMean(f1, bx, by) + sz.slack) << bx << "," << by;
      }
    }
    // Column means of the ramp's inner rows never fall by more than a code.
    double last = -1.0;
    for (int32_t x = 8; x < sz.w - 8; x += 4) {
      int64_t sum = 0;
      for (int32_t y = ramp0 + 16; y < sz.h - 8; ++y) sum += r[size_t(y) * sz.w + x];
      const double m = double(sum) / double(sz.h - 8 - ramp0 - 16);
      EXPECT_GE(m, last - 1.0) << x;
      last = m;
    }
  }
}

// Mean of plane 0 (w bytes a row) over the band between the square of
// side + 2 inner and of side + 2 outer pixels around the square at (x0, y0).
double RingMean(const std::vector<uint8_t>& v, int32_t w, int32_t x0, int32_t y0, int32_t side,
                int32_t inner, int32_t outer) {
  int64_t sum = 0, n = 0;
  for (int32_t y = y0 - outer; y < y0 + side + outer; ++y) {
    for (int32_t x = x0 - outer; x < x0 + side + outer; ++x) {
      const bool in = x >= x0 - inner && x < x0 + side + inner && y >= y0 - inner &&
                      y < y0 + side + inner;
      if (in) continue;
      sum += v[size_t(y) * w + x];
      ++n;
    }
  }
  return double(sum) / double(n);
}

// A middle-grey square moving over a flat patch of a textured scene in the
// other frame: where the other frame has it the result is flat, where the
// reference has it the square appears, once.
TEST(AltProcessPair, MovingSquareAppearsOnce) {
  const int32_t w = 640, h = 480, side = 40;
  const int32_t refX = 240, refY = 200, otherX = 330, otherY = 220;
  Scene scene(77);
  Burst burst(scene, {View{}, View{}}, w, h, IMG_FMT_NV21);
  for (int32_t i = 0; i < 2; ++i) {
    PlanarImage& f = burst.images[i];
    const int32_t sx = i == 1 ? refX : otherX, sy = i == 1 ? refY : otherY;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = f.plane[0] + int64_t(y) * f.pitch[0];
      for (int32_t x = 0; x < w; ++x) {
        if (x >= 180 && x < 460 && y >= 140 && y < 340) row[x] = 70;  // the flat patch
        if (x >= sx && x < sx + side && y >= sy && y < sy + side) row[x] = 190;
        if (i == 0) row[x] = kHdrOutputLut12[kHdrLinearLut8[row[x]] / 4];
      }
    }
  }
  const std::vector<uint8_t> other = VisibleNv(burst.images[0]);
  const double inOther = MeanLuma(burst.images[0], otherX, otherX + side, otherY, otherY + side);
  ASSERT_GE(inOther - RingMean(other, w, otherX, otherY, side, 2, 6), 40.0);
  CallSet set(burst);
  GuardedImage out(w, h, IMG_FMT_NV21);
  Handle hd(HDR_MODE_ENGINE2);
  ASSERT_EQ(hd.process(set.set(), out.get()), HDR_OK);
  ASSERT_EQ(hd.engine()->altEngine->regFailed[0], 0);
  const std::vector<uint8_t> r = VisibleNv(*out.get());
  const PlanarImage& o = *out.get();
  const double atOther = MeanLuma(o, otherX, otherX + side, otherY, otherY + side);
  EXPECT_NEAR(atOther, RingMean(r, w, otherX, otherY, side, 2, 6), 3.0);
  const double atRef = MeanLuma(o, refX, refX + side, refY, refY + side);
  EXPECT_GE(atRef - RingMean(r, w, refX, refY, side, 2, 6), 40.0);
}

// A textured pair (the other frame two stops down through the linear
// tables) with the other frame seen through view `other`; the result.
// The common rectangle as the crop step receives it (the crop corrects it in
// place to the frame's aspect ratio).
ImgRect gCropRect{};
int32_t CropRectProbe(AltEngine* e, int32_t id) {
  if (id == kAltStageCropRescale) gCropRect = e->commonRect;
  return HDR_OK;
}

CallResult ShiftedCall(const View& other, int32_t w, int32_t h) {
  Scene scene(78);
  Burst burst(scene, {other, View{}}, w, h, IMG_FMT_NV21);
  PlanarImage& f = burst.images[0];
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = f.plane[0] + int64_t(y) * f.pitch[0];
    for (int32_t x = 0; x < w; ++x) row[x] = kHdrOutputLut12[kHdrLinearLut8[row[x]] / 4];
  }
  CallSet set(burst);
  GuardedImage out(w, h, IMG_FMT_NV21);
  Handle hd(HDR_MODE_ENGINE2);
  CallResult r;
  altStages.probe = CropRectProbe;
  r.rc = hd.process(set.set(), out.get());
  altStages.probe = nullptr;
  r.out = VisibleNv(*out.get());
  r.common = gCropRect;
  r.regFailed = hd.engine()->altEngine->regFailed[0];
  return r;
}

// The other frame shifted by (+16, -8) and turned slightly: the common
// rectangle leaves out the strips it does not cover, and the result is the
// static pair's result cropped to it and rescaled, within a few codes.
TEST(AltProcessPair, ShiftedFrameGivesTheCroppedStaticResult) {
  const int32_t w = 640, h = 480;
  const CallResult still = ShiftedCall(View{}, w, h);
  const CallResult moved = ShiftedCall(View{1.0, 16.0, -8.0, 0.004}, w, h);
  ASSERT_EQ(still.rc, HDR_OK);
  ASSERT_EQ(moved.rc, HDR_OK);
  ASSERT_EQ(moved.regFailed, 0);
  const ImgRect c = moved.common;
  // The other frame shows the reference's (x, y) at (x + 16, y - 8): it
  // misses the right 16 columns and the top 8 rows, the turn a little more.
  EXPECT_EQ(still.common.left, 0);
  EXPECT_EQ(still.common.right, w);
  EXPECT_LE(c.left, 2);
  EXPECT_LE(c.right, w - 16);
  EXPECT_GE(c.right, w - 24);
  EXPECT_GE(c.top, 8);
  EXPECT_LE(c.top, 14);
  EXPECT_GE(c.bottom, h - 4);
  // The static result cropped to that rectangle.
  std::vector<uint8_t> bytes = still.out;
  PlanarImage src{};
  int32_t rows[3];
  imgSetLayout(&src, w, h, IMG_FMT_NV21, rows);
  src.plane[0] = bytes.data();
  src.plane[1] = bytes.data() + size_t(w) * h;
  GuardedImage want(w, h, IMG_FMT_NV21);
  ImgRect rect = c;
  ASSERT_EQ(hdrCropRescale(nullptr, &src, want.get(), &rect), HDR_OK);
  const std::vector<uint8_t> expect = VisibleNv(*want.get());
  // Luma away from the edges: mean difference within 2 codes, 99 % within 8.
  int64_t sum = 0, n = 0, far = 0;
  for (int32_t y = 8; y < h - 8; ++y) {
    for (int32_t x = 8; x < w - 8; ++x) {
      const int32_t d = std::abs(int32_t(moved.out[size_t(y) * w + x]) - expect[size_t(y) * w + x]);
      sum += d;
      far += d > 8;
      ++n;
    }
  }
  EXPECT_LE(double(sum) / double(n), 2.0);
  EXPECT_LE(double(far) / double(n), 0.01);
}

// ---- Allocation failures ----

// Small frames that still register: 160 x 128 at scale 4.
constexpr int32_t kSmallW = 160, kSmallH = 128;

struct CallSweepStep {
  int32_t rc;
  int64_t made;  // allocations the armed manager saw during the call
};

TEST(AltProcessPair, EveryFailedAllocationOfTheEngineManager) {
  ASSERT_EQ(Call(PairViews(), kSmallW, kSmallH, kSmallW, kSmallH).regFailed, 0);
  Scene scene(77);
  Burst burst(scene, PairViews(), kSmallW, kSmallH, IMG_FMT_NV21);
  const std::vector<uint8_t> frame0 = VisibleNv(burst.images[0]);
  Handle h(HDR_MODE_ENGINE2);
  for (int64_t n = 1;; ++n) {
    CallSet set(burst);
    GuardedImage out(kSmallW, kSmallH, IMG_FMT_NV21);
    const int64_t before = CvxTestAllocCountIn(h.mem());
    int32_t rc;
    {
      vtrtest::FailNthAllocIn fail(h.mem(), n);
      rc = h.process(set.set(), out.get());  // expects no block left in the pool
    }
    const int64_t made = CvxTestAllocCountIn(h.mem()) - before;
    if (made < n) {
      EXPECT_EQ(rc, HDR_OK);
      EXPECT_GT(n, 100) << "the sweep did not reach the whole road";
      break;
    }
    ASSERT_EQ(rc, HDR_ERR_NOMEM) << n;
    EXPECT_EQ(VisibleNv(*out.get()), frame0) << n;
    ASSERT_LT(n, 2000);
  }
}

// Task threads started through a wrapper that arms a failure in the task's
// own manager and records what is left in it when the task body ends.
int64_t gTaskFailAt = 0;
int64_t gTaskAllocs = 0;
int64_t gTaskLiveAtEnd = 0;
CvxMemHandle gTaskMemory = nullptr;
ThreadFn gTaskBody = nullptr;

void* WatchedBody(void* arg) {
  void* r = gTaskBody(arg);
  gTaskAllocs = CvxTestAllocCountIn(gTaskMemory);
  gTaskLiveAtEnd = CvxTestLiveBlocks(gTaskMemory);
  CvxTestFailNthAllocIn(gTaskMemory, 0);
  return r;
}

ThreadHandle StartWatched(ThreadFn body, void* arg, CvxMemHandle memory) {
  gTaskBody = body;
  gTaskMemory = memory;
  CvxTestFailNthAllocIn(memory, gTaskFailAt);
  return thrCreate(WatchedBody, arg);
}

ThreadHandle StartFusionWatched(ThreadFn start, void* arg) {
  if (start != altFusionTaskPair) return thrCreate(start, arg);
  return StartWatched(start, arg, static_cast<FusionTaskPair*>(arg)->memory);
}

ThreadHandle StartFaceWatched(ThreadFn start, void* arg) {
  return StartWatched(start, arg, static_cast<FaceTaskPair*>(arg)->memory);
}

TEST(AltProcessPair, EveryFailedAllocationOfTheFusionTask) {
  Scene scene(77);
  Burst burst(scene, PairViews(), kSmallW, kSmallH, IMG_FMT_NV21);
  const std::vector<uint8_t> frame0 = VisibleNv(burst.images[0]);
  altStages.startThread = StartFusionWatched;
  Handle h(HDR_MODE_ENGINE2);
  for (int64_t n = 1;; ++n) {
    CallSet set(burst);
    GuardedImage out(kSmallW, kSmallH, IMG_FMT_NV21);
    gTaskFailAt = n;
    gTaskAllocs = 0;
    const int32_t rc = h.process(set.set(), out.get());
    EXPECT_EQ(gTaskLiveAtEnd, 0) << n;
    if (gTaskAllocs < n) {
      EXPECT_EQ(rc, HDR_OK);
      EXPECT_GT(n, 3) << "the fusion task was not reached";
      break;
    }
    ASSERT_EQ(rc, HDR_ERR_NOMEM) << n;
    EXPECT_EQ(VisibleNv(*out.get()), frame0) << n;
    ASSERT_LT(n, 2000);
  }
  altStages.startThread = thrCreate;
  gTaskFailAt = 0;
}

// Failed allocations of the face task's own manager (each of the first 12,
// then every 12th: the mask engine's many are alike) leave the call at 0,
// the manager empty when the task ends, and the faces as far as they came:
// none before the face list is made, the caller's one from then on.
TEST(AltProcessPair, FailedAllocationsOfTheFaceTaskKeepTheCall) {
  Scene scene(77);
  Burst burst(scene, PairViews(), kSmallW, kSmallH, IMG_FMT_NV21);
  // One caller face in frame pixels.
  FaceRect box{40, 32, 88, 88};
  int32_t value = 0;
  const HdrFaceInput faces{1, &box, &value};
  const AltThreadStarter saved = altFaceTaskStarter;
  altFaceTaskStarter = StartFaceWatched;
  Handle h(HDR_MODE_ENGINE2);
  bool found = false;
  int64_t n = 1;
  for (;; n += n < 12 ? 1 : 12) {
    CallSet set(burst);
    GuardedImage out(kSmallW, kSmallH, IMG_FMT_NV21);
    gTaskFailAt = n;
    gTaskAllocs = 0;
    const int32_t rc = h.process(set.set(), out.get(), {20, -10, 0}, &faces);
    EXPECT_EQ(rc, HDR_OK) << n;
    EXPECT_EQ(gTaskLiveAtEnd, 0) << n;
    const int32_t count = h.engine()->altEngine->faceCount;
    EXPECT_EQ(count, found ? 1 : count) << n;
    EXPECT_LE(count, 1) << n;
    found = found || count == 1;
    if (gTaskAllocs < n) break;
    ASSERT_LT(n, 5000);
  }
  EXPECT_TRUE(found);
  EXPECT_GT(n, 24) << "the mask engine's allocations were not reached";
  EXPECT_EQ(h.engine()->altEngine->faceCount, 1);
  altFaceTaskStarter = saved;
  gTaskFailAt = 0;
}

// ---- Failing stages, the tag and refused threads ----

std::vector<int32_t> gSeen;
int32_t gFailId = -1;
int32_t gFailResult = 0;
bool gCorrupt = false;

int32_t RecordingProbe(AltEngine* e, int32_t id) {
  gSeen.push_back(id);
  if (id != gFailId) return HDR_OK;
  if (gCorrupt) {
    e->tag = 0;
    return HDR_OK;
  }
  return gFailResult;
}

int64_t gMgrFailAt = 0;  // the n-th manager made in the call fails (0: none)

ThreadHandle RefuseAll(ThreadFn, void*) { return 0; }
ThreadFn gRefused = nullptr;
ThreadHandle RefuseOne(ThreadFn start, void* arg) {
  return start == gRefused ? 0 : thrCreate(start, arg);
}

// One failing call on a fresh handle: its code, frame 0 in the output, the
// pool empty again (Handle), every thread joined (the call returned with
// the pool empty and the task fields null).
void ExpectFailure(int32_t want, const char* what) {
  SCOPED_TRACE(what);
  Scene scene(77);
  Burst burst(scene, PairViews(), kSmallW, kSmallH, IMG_FMT_NV21);
  const std::vector<uint8_t> frame0 = VisibleNv(burst.images[0]);
  CallSet set(burst);
  GuardedImage out(kSmallW, kSmallH, IMG_FMT_NV21);
  Handle h(HDR_MODE_ENGINE2);
  CvxTestFailNthMgrCreate(gMgrFailAt);
  EXPECT_EQ(h.process(set.set(), out.get()), want);
  CvxTestFailNthMgrCreate(0);
  AltEngine* e = h.engine()->altEngine;
  e->tag = ALT_ENGINE_TAG;
  EXPECT_EQ(VisibleNv(*out.get()), frame0);
  EXPECT_EQ(e->warpThread, 0u);
  EXPECT_EQ(e->faceThread, 0u);
  EXPECT_EQ(e->fusionThread, 0u);
  EXPECT_EQ(e->faceTask, nullptr);
  EXPECT_EQ(e->fusionTask, nullptr);
}

TEST(AltProcessPair, FailingStagesTagAndThreads) {
  // The order of the ids on the whole road.
  gSeen.clear();
  gFailId = -1;
  altStages.probe = RecordingProbe;
  ASSERT_EQ(Call(PairViews(), kSmallW, kSmallH, kSmallW, kSmallH).rc, HDR_OK);
  const std::vector<int32_t> road = gSeen;
  const std::vector<int32_t> want = {
      kAltStageDownscale,       kAltStageDownscale,       kAltStageTracker,
      kAltCheckAfterTracker,    kAltStageAlignDark,       kAltStageWarpStart,
      kAltStagePairFaceTask,    kAltStageStructure,       kAltStageLumaMatch,
      kAltStageGhost,           kAltStageFuseLuma,        kAltStageDetail,
      kAltStagePairFaceLuma,    kAltStagePairFusionStart, kAltStagePairCorrections,
      kAltStagePairFusionJoin,  kAltStageWarpJoin,        kAltStageBorders,
      kAltStageBands,           kAltStageCropRescale};
  EXPECT_EQ(road, want);
  // Each stage failing ends the call with its result.
  gFailResult = 77;
  for (int32_t id : road) {
    gFailId = id;
    gCorrupt = false;
    ExpectFailure(77, ("stage " + std::to_string(id)).c_str());
  }
  // The tag overwritten at the check point.
  gFailId = kAltCheckAfterTracker;
  gCorrupt = true;
  ExpectFailure(HDR_ERR_BAD_ENGINE, "tag");
  gCorrupt = false;
  gFailId = -1;
  altStages.probe = nullptr;
  // Refused threads: the warp, the fusion task, the face task, the band
  // and guided-filter threads.
  for (ThreadFn fn : {ThreadFn(altMeshWarpTaskPair), ThreadFn(altFusionTaskPair)}) {
    gRefused = fn;
    altStages.startThread = RefuseOne;
    ExpectFailure(HDR_ERR_THREAD, fn == altFusionTaskPair ? "fusion thread" : "warp thread");
  }
  altStages.startThread = thrCreate;
  const AltThreadStarter savedFace = altFaceTaskStarter;
  altFaceTaskStarter = RefuseAll;
  ExpectFailure(HDR_ERR_THREAD, "face thread");
  altFaceTaskStarter = savedFace;
  const FltThreadStarter savedGuided = fltGuidedThreadStarter;
  fltGuidedThreadStarter = RefuseAll;
  ExpectFailure(HDR_ERR_THREAD, "guided filter threads");
  fltGuidedThreadStarter = savedGuided;
  // The private managers of the face task (first made in the call) and of
  // the fusion task (second) cannot be made: 4, not the heap.
  for (int64_t n : {1, 2}) {
    gMgrFailAt = n;
    ExpectFailure(HDR_ERR_NOMEM, n == 1 ? "face manager" : "fusion manager");
  }
  gMgrFailAt = 0;
}

// 4000 x 3000 (scale 4) in the handle's real pool: the call succeeds; its
// peak is printed. The frames are a cheap texture of 4 x 4 blocks.
TEST(AltProcessPair, TwelveMegapixelsFitThePool) {
  const int32_t W = 4000, H = 3000;
  std::vector<vtrtest::OwnedFrame> frames;
  for (int i = 0; i < 2; ++i) frames.push_back(FlatFrame(W, H, 0));
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t k = (uint32_t(x >> 2) * 2654435761u) ^ (uint32_t(y >> 2) * 40503u);
      const int32_t v = 40 + int32_t((k >> 13) % 150);
      frames[0].image.plane[0][int64_t(y) * W + x] = uint8_t(v * 35 / 100);
      frames[1].image.plane[0][int64_t(y) * W + x] = uint8_t(v);
    }
  }
  const PlanarImage images[2] = {frames[0].image, frames[1].image};
  CallSet set(images, 2);
  GuardedImage out(W, H, IMG_FMT_NV21);
  Handle h(HDR_MODE_ENGINE2);
  CvxTestResetPeak(h.mem());
  const int64_t base = CvxTestBytesInUse(h.mem());
  EXPECT_EQ(h.process(set.set(), out.get()), HDR_OK);
  EXPECT_EQ(h.engine()->altEngine->scale, 4);
  EXPECT_EQ(h.engine()->altEngine->regFailed[0], 0);  // the whole road ran
  const double peak = double(CvxTestPeakBytes(h.mem()) - base) / 1048576.0;
  RecordProperty("peakMiB", std::to_string(peak));
  std::printf("two frames of 4000 x 3000: peak %.1f MiB of the pool\n", peak);
}

TEST(AltProcessPair, ChecksumIsTheSameOnEveryTarget) {
  const CallResult r = Call(PairViews(), kW, kH, kW, kH);
  ASSERT_EQ(r.rc, HDR_OK);
  EXPECT_EQ(Hash(r.out), 0xbe77b96bc344d304ull);
}

}  // namespace
