// Frame alignment on fixture work images: with the real tracker (identity,
// a small translation, memory failures) and with point pairs handed to the
// fit directly (exact models, the validity limits, the status rules).
#include "altengine/align_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "align/poly_match.h"
#include "align/register.h"
#include "align/tracker.h"
#include "align/tracker_images.h"
#include "altengine/mesh_warp.h"
#include "image/histogram_lut.h"
#include "image/histogram_match.h"
#include "support/alt_call_images.h"
#include "support/memory.h"

namespace {

using vtrtest::GrayImage;

// Point pairs for the fit, in place of tracking: the tracker record holds
// the reference positions, the "tracked" positions and the statuses, and
// the tracking step copies them out.
struct HandTracking {
  std::vector<float> rx, ry, tx, ty;
  std::vector<int32_t> status;
  FeatureTracker tracker{};
  int32_t calls = 0;

  // Points at (rx, ry) moved by (dx, dy), status 0.
  HandTracking(std::vector<float> x, std::vector<float> y, float dx, float dy)
      : rx(std::move(x)), ry(std::move(y)), status(rx.size(), 0) {
    for (size_t k = 0; k < rx.size(); ++k) {
      tx.push_back(rx[k] + dx);
      ty.push_back(ry[k] + dy);
    }
    tracker.refX = rx.data();
    tracker.refY = ry.data();
    tracker.trackX = tx.data();
    tracker.trackY = ty.data();
    tracker.trackStatus = status.data();
    tracker.pointCount = int32_t(rx.size());
  }
  // A grid of cols x rows points 50 work pixels apart from (25, 25).
  static HandTracking Grid(int32_t cols, int32_t rows, float dx, float dy) {
    std::vector<float> x, y;
    for (int32_t j = 0; j < rows; ++j) {
      for (int32_t i = 0; i < cols; ++i) {
        x.push_back(25.0f + 50.0f * i);
        y.push_back(25.0f + 50.0f * j);
      }
    }
    return HandTracking(x, y, dx, dy);
  }
  HandTracking(const HandTracking&) = delete;
  HandTracking(HandTracking&& o) noexcept
      : HandTracking(std::move(o.rx), std::move(o.ry), 0.0f, 0.0f) {
    tx = std::move(o.tx);
    ty = std::move(o.ty);
    tracker.trackX = tx.data();
    tracker.trackY = ty.data();
  }
};

HandTracking* gHand = nullptr;

int32_t HandTrack(FeatureTracker* t, const PlanarImage*, float* outX, float* outY, int32_t) {
  ++gHand->calls;
  for (int32_t k = 0; k < t->pointCount; ++k) {
    outX[k] = t->trackX[k];
    outY[k] = t->trackY[k];
  }
  return t->pointCount;
}

// Installs HandTrack for the scope.
class UseHandTracking {
 public:
  explicit UseHandTracking(HandTracking* h) {
    gHand = h;
    altTrackPoints = HandTrack;
  }
  ~UseHandTracking() {
    altTrackPoints = alnTrackerTrack;
    gHand = nullptr;
  }
};

// The smooth test texture, moved by (dx, dy), made once per size and motion
// (it is slow to render).
const GrayImage& Texture(int32_t w, int32_t h, double dx = 0.0, double dy = 0.0) {
  static std::map<std::tuple<int32_t, int32_t, double, double>, GrayImage> made;
  const auto key = std::make_tuple(w, h, dx, dy);
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, vtrtest::MakeTexture(w, h, dx, dy)).first;
  return it->second;
}

// Work images of w x h (frames 8 w x 8 h at scale 8) from the call fixture;
// roles dark 0, reference 1, bright 2; the reference a smooth texture.
class AlignScene {
 public:
  AlignScene(int32_t w, int32_t h)
      : pool_(size_t(12) << 20), e_(new AltEngine()), call_(pool_.mem(), e_.get(), w * 8, h * 8, 8) {
    EXPECT_EQ(call_.Make(), HDR_OK);
    e_->darkIndex = 0;
    e_->refIndex = 1;
    e_->brightIndex = 2;
    const GrayImage& ref = Texture(w, h);
    for (int32_t f = 0; f < 3; ++f) SetLuma(f, ref);
  }
  ~AlignScene() {
    if (owned_) alnTrackerDestroy(pool_.mem(), e_->tracker);
    call_.Release();
  }
  AltEngine* e() { return e_.get(); }
  CvxMemHandle mem() { return pool_.mem(); }
  int64_t live() { return pool_.live(); }
  int32_t w() const { return call_.workW(); }
  int32_t h() const { return call_.workH(); }

  // Y from a gray image, U and V flat; the histogram as the frame
  // statistics leave it.
  void SetLuma(int32_t f, const GrayImage& g) {
    PlanarImage* t = e_->thumbnails[f];
    for (int32_t y = 0; y < t->height; ++y) {
      for (int32_t x = 0; x < t->width; ++x) {
        t->plane[0][y * t->pitch[0] + x] = g.at(x, y);
        t->plane[1][y * t->pitch[1] + x] = 120;
        t->plane[2][y * t->pitch[2] + x] = 136;
      }
    }
    imgHistogram(e_->histograms[f], t->plane[0], t->width, t->height, t->pitch[0]);
  }
  uint8_t Y(int32_t f, int32_t x, int32_t y) const {
    const PlanarImage* t = e_->thumbnails[f];
    return t->plane[0][y * t->pitch[0] + x];
  }
  // The driver's tracker on the reference work image.
  void Track() {
    e_->tracker = alnTrackerCreate(pool_.mem(), e_->thumbnails[1], 5, 4, 5, 128, e_->pointsX[1],
                                   e_->pointsY[1]);
    ASSERT_NE(e_->tracker, nullptr);
    owned_ = true;
    e_->pointCount = e_->tracker->pointCount;
  }
  void Hand(HandTracking* hand) {
    e_->tracker = &hand->tracker;
    e_->pointCount = hand->tracker.pointCount;
  }
  int32_t Align(int32_t frame) { return altAlignFrame(pool_.mem(), e_.get(), 1, frame, 8); }
  int32_t Nodes() const { return e_->gridCols * e_->gridRows; }

 private:
  vtrtest::TestPool pool_;
  std::unique_ptr<AltEngine> e_;
  vtrtest::AltCallImages call_;
  bool owned_ = false;
};

TEST(AlignFrame, IdenticalFrameGivesTheIdentity) {
  for (int32_t frame : {0, 2}) {
    AlignScene s(400, 300);
    s.Track();
    ASSERT_GT(s.e()->pointCount, 30);
    AltEngine* e = s.e();
    for (int32_t i = 0; i < s.Nodes(); ++i) e->gridX[frame][i] = e->gridY[frame][i] = 77;
    ASSERT_EQ(s.Align(frame), HDR_OK);
    EXPECT_EQ(e->regFailed[frame], 0);
    const ImgRect& v = e->validRects[frame];
    EXPECT_EQ(v.left, 0);
    EXPECT_EQ(v.top, 0);
    EXPECT_EQ(v.right, 400);
    EXPECT_EQ(v.bottom, 300);
    for (int32_t i = 0; i < s.Nodes(); ++i) {
      ASSERT_EQ(e->gridX[frame][i], 0);
      ASSERT_EQ(e->gridY[frame][i], 0);
    }
    for (int32_t k = 0; k < kAltPointCapacity; ++k) {
      ASSERT_NEAR(e->pointsX[frame][k], 0.0f, 1e-4f) << k;
      ASSERT_NEAR(e->pointsY[frame][k], 0.0f, 1e-4f) << k;
      ASSERT_EQ(e->pointFlags[frame][k], k < e->pointCount ? 1 : 0) << k;
      if (k < e->pointCount) {
        ASSERT_EQ(e->pointsX[1][k], e->tracker->refX[k]);
      }
    }
    for (int32_t y = 0; y < 300; y += 7) {
      for (int32_t x = 0; x < 400; x += 3) ASSERT_EQ(s.Y(frame, x, y), s.Y(1, x, y));
    }
  }
}

// Content 3 work pixels to the right, tracked for real: about tx = 3, so
// about -24 at every full-size node (the tracked positions carry up to a
// sixteenth of error, which the far nodes see eight times).
TEST(AlignFrame, TrackedTranslation) {
  AlignScene s(400, 300);
  s.SetLuma(0, Texture(400, 300, 3.0, 0.0));
  s.Track();
  ASSERT_EQ(s.Align(0), HDR_OK);
  AltEngine* e = s.e();
  EXPECT_EQ(e->regFailed[0], 0);
  int32_t exact = 0;
  for (int32_t i = 0; i < s.Nodes(); ++i) {
    ASSERT_GE(e->gridX[0][i], -25);
    ASSERT_LE(e->gridX[0][i], -23);
    ASSERT_GE(e->gridY[0][i], -1);
    ASSERT_LE(e->gridY[0][i], 1);
    exact += e->gridX[0][i] == -24 && e->gridY[0][i] == 0;
  }
  EXPECT_GT(exact, s.Nodes() / 2);
  EXPECT_EQ(e->validRects[0].right, 397);
  for (int32_t y = 20; y < 280; y += 5) {
    for (int32_t x = 20; x < 380; x += 5) ASSERT_NEAR(s.Y(0, x, y), s.Y(1, x, y), 2);
  }
}

// The same motion handed to the fit as exact pairs: tx = 3 exactly, every
// node -24, and the full-size warp then lands the frame on the reference.
TEST(AlignFrame, TranslationSignAndTheFullSizeWarp) {
  AlignScene s(64, 48);  // frames of 512 x 384
  HandTracking hand({5, 20, 40, 55, 10, 50, 30}, {5, 40, 8, 30, 25, 12, 20}, 3.0f, 0.0f);
  UseHandTracking use(&hand);
  s.Hand(&hand);
  ASSERT_EQ(s.Align(0), HDR_OK);
  AltEngine* e = s.e();
  EXPECT_EQ(hand.calls, 1);
  EXPECT_EQ(e->regFailed[0], 0);
  for (int32_t i = 0; i < s.Nodes(); ++i) {
    ASSERT_EQ(e->gridX[0][i], -24) << i;
    ASSERT_EQ(e->gridY[0][i], 0) << i;
  }
  // A full-size frame whose content sits 24 pixels right of the reference's.
  const int32_t W = 512, H = 384;
  auto luma = [](int32_t x, int32_t y) { return uint8_t((x * 5 + y * 3) & 255); };
  PlanarImage* src = nullptr;
  PlanarImage* dst = nullptr;
  ASSERT_EQ(imgCreate(&src, W, H, IMG_FMT_NV21, s.mem()), HDR_OK);
  ASSERT_EQ(imgCreate(&dst, W, H, IMG_FMT_NV21, s.mem()), HDR_OK);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) src->plane[0][y * src->pitch[0] + x] = luma(x - 24, y);
  }
  std::vector<int32_t> slopes(size_t(2 * s.Nodes()));
  altMeshWarpNv(src, dst, e->gridX[0], e->gridY[0], slopes.data(), slopes.data() + s.Nodes(),
                256, 8, e->gridCols, e->gridRows);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x + 24 < W; ++x) {
      ASSERT_EQ(dst->plane[0][y * dst->pitch[0] + x], luma(x, y)) << x << "," << y;
    }
  }
  imgDestroy(&dst, s.mem());
  imgDestroy(&src, s.mem());
}

// 95 % of 400 is 380 and 90 % of 300 is 270 exactly: a translation of
// (20, 30) keeps the frame, (21, 30) or (20, 31) fails it; the fitted model
// stays in the grid either way.
TEST(AlignFrame, ValidAreaLimits) {
  struct Case {
    float dx, dy;
    int32_t failed, right, bottom;
  };
  for (const Case& c : {Case{20, 30, 0, 380, 270}, Case{21, 30, 1, 379, 270},
                        Case{20, 31, 1, 380, 269}}) {
    AlignScene s(400, 300);
    HandTracking hand = HandTracking::Grid(8, 6, c.dx, c.dy);
    UseHandTracking use(&hand);
    s.Hand(&hand);
    ASSERT_EQ(s.Align(2), HDR_OK);
    AltEngine* e = s.e();
    EXPECT_EQ(e->regFailed[2], c.failed) << c.dx << " " << c.dy;
    EXPECT_EQ(e->validRects[2].right - e->validRects[2].left, c.right);
    EXPECT_EQ(e->validRects[2].bottom - e->validRects[2].top, c.bottom);
    for (int32_t i = 0; i < s.Nodes(); ++i) {
      ASSERT_EQ(e->gridX[2][i], -8 * int32_t(c.dx));
      ASSERT_EQ(e->gridY[2][i], -8 * int32_t(c.dy));
    }
    // The aligned work image samples the frame (here the reference texture)
    // at x + dx inside the valid rectangle; its luma edge repeats outside.
    const int32_t dx = int32_t(c.dx), dy = int32_t(c.dy);
    for (int32_t x = 0; x < 400; x += 9) {
      ASSERT_EQ(s.Y(2, x, 100), s.Y(1, (x < c.right ? x : c.right - 1) + dx, 100 + dy)) << x;
    }
  }
}

// A model that maps the frame off the work image leaves an empty valid
// rectangle; the fills do nothing with it and the frame is failed.
TEST(AlignFrame, ModelMappingTheFrameOffTheImage) {
  AlignScene s(400, 300);
  HandTracking hand = HandTracking::Grid(8, 6, 450.0f, 10.0f);
  UseHandTracking use(&hand);
  s.Hand(&hand);
  ASSERT_EQ(s.Align(0), HDR_OK);
  AltEngine* e = s.e();
  EXPECT_EQ(e->regFailed[0], 1);
  EXPECT_LE(e->validRects[0].right, e->validRects[0].left);
  EXPECT_EQ(e->gridX[0][0], -3600);
  EXPECT_EQ(e->gridY[0][0], -80);
}

// Statuses -1, 0, 29, 30, 44, 45: the fit takes 0 .. 44, the darkest frame
// flags 0 .. 29 and the brightest 0 .. 44. The fit needs more than 6 inliers
// among fewer than 21 points: seven fitted points are enough, six are not
// (so -1 and 45 are left out of it).
TEST(AlignFrame, StatusRulesOfFitAndFlags) {
  const std::vector<int32_t> statuses = {0, -1, 10, 29, 45, 30, 20, 45, 44, -1, 45, 44};
  for (int32_t frame : {0, 2}) {
    for (bool enough : {true, false}) {
      AlignScene s(400, 300);
      HandTracking hand = HandTracking::Grid(4, 3, 2.0f, 1.0f);
      hand.status = statuses;
      if (!enough) hand.status[11] = 45;
      hand.tracker.trackStatus = hand.status.data();
      UseHandTracking use(&hand);
      s.Hand(&hand);
      ASSERT_EQ(s.Align(frame), HDR_OK);
      AltEngine* e = s.e();
      EXPECT_EQ(e->regFailed[frame], enough ? 0 : 1) << frame;
      EXPECT_EQ(e->gridX[frame][0], enough ? -16 : 0);
      for (int32_t k = 0; k < kAltPointCapacity; ++k) {
        const int32_t st = k < 12 ? hand.status[size_t(k)] : -1;
        const int32_t limit = frame == 0 ? 29 : 44;
        ASSERT_EQ(e->pointFlags[frame][k], st >= 0 && st <= limit ? 1 : 0) << frame << " " << k;
        // Residuals against the model in force: zero for the fitted
        // translation, the motion itself for the identity.
        const float ex = k < 12 && !enough ? 2.0f : 0.0f;
        ASSERT_NEAR(e->pointsX[frame][k], ex, 1e-3f) << k;
      }
      // The reference positions are back in point order after the fit.
      for (int32_t k = 0; k < 12; ++k) ASSERT_EQ(e->pointsX[1][k], hand.rx[size_t(k)]);
    }
  }
}

// Three points or fewer: nothing is tracked, the identity is used, the
// residuals and flags are 0 and the frame is failed.
TEST(AlignFrame, ThreePointsGiveTheIdentity) {
  AlignScene s(400, 300);
  s.SetLuma(0, Texture(400, 300, 3.0, 0.0));
  HandTracking hand = HandTracking::Grid(3, 1, 3.0f, 0.0f);
  UseHandTracking use(&hand);
  s.Hand(&hand);
  AltEngine* e = s.e();
  for (int32_t k = 0; k < kAltPointCapacity; ++k) {
    e->pointsX[0][k] = 5.0f;
    e->pointFlags[0][k] = 7;
  }
  const uint8_t before = s.Y(0, 200, 100);
  ASSERT_EQ(s.Align(0), HDR_OK);
  EXPECT_EQ(hand.calls, 0);
  EXPECT_EQ(e->regFailed[0], 1);
  for (int32_t k = 0; k < kAltPointCapacity; ++k) {
    ASSERT_EQ(e->pointsX[0][k], 0.0f);
    ASSERT_EQ(e->pointsY[0][k], 0.0f);
    ASSERT_EQ(e->pointFlags[0][k], 0);
  }
  for (int32_t i = 0; i < s.Nodes(); ++i) ASSERT_EQ(e->gridX[0][i], 0);
  EXPECT_EQ(s.Y(0, 200, 100), before);
}

// A failure flag from an earlier call is cleared by a registration that
// succeeds.
TEST(AlignFrame, StaleFailureIsCleared) {
  AlignScene s(400, 300);
  HandTracking hand = HandTracking::Grid(8, 6, 1.0f, 2.0f);
  UseHandTracking use(&hand);
  s.Hand(&hand);
  s.e()->regFailed[0] = 1;
  ASSERT_EQ(s.Align(0), HDR_OK);
  EXPECT_EQ(s.e()->regFailed[0], 0);
}

// The darkest frame's table is the histogram match, blended with the
// polynomial fit only when that never decreases and is not all zero; the
// brightest frame's is the histogram match alone.
TEST(AlignFrame, BrightnessTables) {
  struct Case {
    const char* name;
    void (*fill)(uint32_t* hf, uint32_t* hr);
    bool blended;
  };
  const Case cases[] = {
      {"monotonic fit",
       [](uint32_t* hf, uint32_t* hr) {
         for (int i = 0; i < 200; ++i) hf[i] = 600;  // dark frame: levels 0 .. 199
         for (int i = 0; i < 240; ++i) hr[i] = 500;
       },
       true},
      {"all-zero fit",
       [](uint32_t* hf, uint32_t* hr) {
         hf[255] = 120000;  // quantiles 0 and then 255 only: a degenerate fit
         for (int i = 0; i < 240; ++i) hr[i] = 500;
       },
       false},
      {"decreasing fit",
       [](uint32_t* hf, uint32_t* hr) {
         for (int i = 0; i < 256; ++i) hf[i] = 468;
         hf[0] += 192;
         hr[20] = 60000;  // half the reference at 20, half at 230
         hr[230] = 60000;
       },
       false},
  };
  for (const Case& c : cases) {
    AlignScene s(400, 300);
    AltEngine* e = s.e();
    e->pointCount = 0;
    uint32_t* hf = e->histograms[0];
    uint32_t* hr = e->histograms[1];
    for (int i = 0; i < 256; ++i) hf[i] = hr[i] = 0;
    c.fill(hf, hr);
    uint8_t match[256], poly[256];
    fusHistogramMatchLut(match, hf, hr, 120000, 0, 0);
    alnPolyMatchLut(poly, hf, hr, 120000);
    uint8_t expected[256];
    for (int i = 0; i < 256; ++i) expected[i] = match[i];
    ASSERT_EQ(alnBlendPolyTable(expected, poly), c.blended ? 1 : 0) << c.name;
    if (c.fill == cases[1].fill) {
      ASSERT_EQ(poly[255], 0);  // all zero
    }
    ASSERT_EQ(s.Align(0), HDR_OK);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(e->brightLuts[0][i], expected[i]) << c.name << " " << i;
    // The same histograms for the brightest frame: the match alone.
    for (int i = 0; i < 256; ++i) e->histograms[2][i] = hf[i];
    ASSERT_EQ(s.Align(2), HDR_OK);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(e->brightLuts[1][i], match[i]) << c.name << " " << i;
  }
}

// Each allocation of the call failing in turn (image, its block, the
// polynomial table, the fit buffer): 4 with every block freed.
TEST(AlignFrame, OutOfMemoryAtEachAllocation) {
  for (int32_t frame : {0, 2}) {
    AlignScene s(160, 120);
    s.SetLuma(frame, Texture(160, 120, 1.0, 0.5));
    s.Track();
    const int64_t live = s.live();
    int64_t failures = 0;
    for (int64_t n = 1;; ++n) {
      const int64_t before = CvxTestAllocCount();
      int32_t rc;
      {
        vtrtest::FailNthAlloc fail(n);
        rc = s.Align(frame);
      }
      EXPECT_EQ(s.live(), live) << n;
      if (CvxTestAllocCount() - before < n) {
        EXPECT_EQ(rc, HDR_OK);
        break;
      }
      EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
      ++failures;
    }
    EXPECT_EQ(failures, frame == 0 ? 4 : 3);
  }
}

TEST(AlignFrame, BadArguments) {
  AlignScene s(64, 48);
  AltEngine* e = s.e();
  e->pointCount = 0;
  EXPECT_EQ(altAlignFrame(s.mem(), nullptr, 1, 0, 8), HDR_ERR_PARAM);
  EXPECT_EQ(altAlignFrame(s.mem(), e, 1, 1, 8), HDR_ERR_PARAM);   // the reference itself
  e->brightIndex = 1;
  EXPECT_EQ(altAlignFrame(s.mem(), e, 1, 2, 8), HDR_ERR_PARAM);   // not a role
  e->brightIndex = 2;
  e->pointCount = 129;
  EXPECT_EQ(s.Align(0), HDR_ERR_PARAM);
  e->pointCount = 10;  // points without a tracker
  EXPECT_EQ(s.Align(0), HDR_ERR_PARAM);
  e->pointCount = 0;
  PlanarImage* matched = e->matched[0];
  e->matched[0] = nullptr;
  EXPECT_EQ(s.Align(0), HDR_ERR_PARAM);
  e->matched[0] = matched;
  EXPECT_EQ(s.Align(0), HDR_OK);
}

}  // namespace
