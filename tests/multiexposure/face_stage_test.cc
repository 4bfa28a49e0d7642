// The face stage: the NV21 face image from a thumbnail, no faces without a
// block, the caller's values reaching the face mask engine as angles, its
// failures, and whole calls: faces at thumbnail scale, a real face mask, and
// the detector's faces on a photo burst turned into a mask over the face.
#include "multiexposure/face_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "call_fixture.h"
#include "engine/prepared_engine.h"
#include "facedetect/face_detect.h"
#include "facemask/segment.h"
#include "image/copy.h"
#include "seam_stages.h"
#include "support/random.h"
#include "train_common.h"

namespace {

using vtrtest::Burst;
using vtrtest::CallSet;
using vtrtest::Handle;
using vtrtest::Scene;
using vtrtest::Seam;
using vtrtest::View;

// A 4 x 2 thumbnail: luma 1..8; V of the left block 10, 11 / 12, 13 (46:
// (46 + 2) >> 2 = 12), U 100, 101 / 103, 104 (408: 102); the right block's
// V 0, 0 / 0, 1 (0: a remainder of 1 rounds down) and U 255 everywhere.
TEST(FaceStage, ConvertFaceImageRoundsTwoByTwoMeansVFirst) {
  vtrtest::TestPool pool;
  PlanarImage* t = nullptr;
  ASSERT_EQ(imgCreate(&t, 4, 2, IMG_FMT_YUV444P, pool.mem()), HDR_OK);
  const uint8_t y[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  const uint8_t v[2][4] = {{10, 11, 0, 0}, {12, 13, 0, 1}};
  const uint8_t u[2][4] = {{100, 101, 255, 255}, {103, 104, 255, 255}};
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t x = 0; x < 4; ++x) {
      t->plane[0][r * t->pitch[0] + x] = y[r][x];
      t->plane[1][r * t->pitch[1] + x] = u[r][x];
      t->plane[2][r * t->pitch[2] + x] = v[r][x];
    }
  }
  std::vector<uint8_t> luma(size_t(2 * t->pitch[0]), 0), chroma(size_t(t->pitch[0]), 0xEE);
  hdrConvertFaceImage(t, luma.data(), chroma.data());
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(luma[size_t(r * t->pitch[0] + x)], y[r][x]);
  }
  EXPECT_EQ(chroma[0], 12);
  EXPECT_EQ(chroma[1], 102);
  EXPECT_EQ(chroma[2], 0);
  EXPECT_EQ(chroma[3], 255);
  imgDestroy(&t, pool.mem());
}

// What the segmentation stand-in saw, and the square it writes.
struct SeenFace {
  int32_t angle;
  FaceRect box;
};
std::vector<SeenFace> g_seen;

int32_t RecordSegment(CvxMemHandle, const PlanarImage*, FaceRecord* rec, MaskMatrix* out,
                      int32_t) {
  g_seen.push_back(SeenFace{rec->angle, rec->box});
  for (int32_t r = 0; r < out->rows && r < 4; ++r) {
    for (int32_t c = 0; c < out->cols && c < 4; ++c) out->rowPtrs[r][c] = 200;
  }
  return 0;
}

// Installs the stand-in for the scope.
class SegmentStandIn {
 public:
  SegmentStandIn() {
    g_seen.clear();
    fmSetSegmentEntry(RecordSegment);
  }
  ~SegmentStandIn() { fmSetSegmentEntry(nullptr); }
};

// A prepared two-frame engine on a pool that holds the 30 MiB block.
class FaceEngine {
 public:
  FaceEngine() : scene_(3), burst_(scene_, {View{0.5}, View{0.9}}, 256, 192, IMG_FMT_NV21) {
    EXPECT_EQ(e_.prepare(burst_), HDR_OK);
  }
  vtrtest::PreparedEngine& e() { return e_; }

 private:
  Scene scene_;
  Burst burst_;
  vtrtest::PreparedEngine e_{HDR_MODE_DEFAULT, size_t(40) << 20};
};

int32_t MaskPixelsSet(const PlanarImage* mask) {
  int32_t n = 0;
  for (int32_t y = 0; y < mask->height; ++y) {
    for (int32_t x = 0; x < mask->width; ++x) n += mask->plane[0][y * mask->pitch[0] + x] != 0;
  }
  return n;
}

TEST(FaceStage, NoFacesMakesNothing) {
  FaceEngine fe;
  HdrEngine* e = fe.e().get();
  FaceDetectResult none{nullptr, 0, nullptr};
  for (FaceDetectResult* faces : {static_cast<FaceDetectResult*>(nullptr), &none}) {
    e->faces = faces;
    e->faceCount = 5;
    const int64_t allocs = CvxTestAllocCount();
    ASSERT_EQ(hdrFaceStage(fe.e().mem(), e), HDR_OK);
    EXPECT_EQ(CvxTestAllocCount(), allocs);
    EXPECT_EQ(e->faceMask, nullptr);
    EXPECT_EQ(e->faceCount, 0);
  }
}

// The caller's values reach the face mask engine unchanged as angles in
// degrees, one per face in list order; the mask takes what it segments.
TEST(FaceStage, ValuesReachTheMaskEngineAsAngles) {
  SegmentStandIn standIn;
  FaceEngine fe;
  HdrEngine* e = fe.e().get();
  std::vector<FaceRect> rects = {{4, 4, 20, 24}, {12, 2, 28, 20}};
  std::vector<int32_t> values = {90, 0};
  FaceDetectResult faces{rects.data(), 2, values.data()};
  e->faces = &faces;
  ASSERT_EQ(hdrFaceStage(fe.e().mem(), e), HDR_OK);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].angle, 90);
  EXPECT_EQ(g_seen[1].angle, 0);
  EXPECT_EQ(e->faceCount, 2);
  ASSERT_NE(e->faceMask, nullptr);
  EXPECT_EQ(e->faceMask->width, e->thumbnails[0]->width);
  EXPECT_EQ(e->faceMask->format, uint32_t(IMG_FMT_GRAY8));
  EXPECT_GT(MaskPixelsSet(e->faceMask), 0);
  e->faces = nullptr;
}

// Every allocation failing in turn, and a manager that cannot be made: 4
// with nothing of the stage left but the mask; a failure inside the face
// mask engine's own run is not the stage's (0). Only faceMask stays.
TEST(FaceStage, AllocationAndManagerFailures) {
  SegmentStandIn standIn;
  FaceEngine fe;
  HdrEngine* e = fe.e().get();
  std::vector<FaceRect> rects = {{4, 4, 20, 24}};
  std::vector<int32_t> values = {0};
  FaceDetectResult faces{rects.data(), 1, values.data()};
  e->faces = &faces;
  const int64_t live = CvxTestLiveBlocks(fe.e().mem());
  int32_t nomem = 0;
  for (int64_t n = 1;; ++n) {
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = hdrFaceStage(fe.e().mem(), e);
    }
    const bool injected = CvxTestAllocCount() - before >= n;
    EXPECT_TRUE(rc == HDR_OK || (rc == HDR_ERR_NOMEM && injected)) << n;
    EXPECT_EQ(e->faceCount, rc == HDR_OK ? 1 : 0) << n;
    nomem += rc == HDR_ERR_NOMEM;
    imgDestroy(&e->faceMask, fe.e().mem());
    EXPECT_EQ(CvxTestLiveBlocks(fe.e().mem()), live) << n;
    if (!injected) break;
  }
  EXPECT_GE(nomem, 6);  // two images, two copies, the block, the mask engine
  {
    vtrtest::FailNthMgrCreate fail(1);
    EXPECT_EQ(hdrFaceStage(fe.e().mem(), e), HDR_ERR_NOMEM);
  }
  imgDestroy(&e->faceMask, fe.e().mem());
  EXPECT_EQ(CvxTestLiveBlocks(fe.e().mem()), live);
  e->faces = nullptr;
}

// A face given at full size as (800, 600, 1200, 1100) reaches the pipeline
// as (100, 75, 150, 137), with its value.
TEST(FaceStage, FacesArriveAtThumbnailScale) {
  Scene scene(4);
  Burst burst(scene, {View{0.5}, View{0.9}}, 256, 192, IMG_FMT_NV21);
  CallSet set(burst);
  PlanarImage out{};
  vtrtest::ResetSeam(vtrtest::NeutralStages());
  std::vector<FaceRect> seen;
  std::vector<int32_t> seenValues;
  Seam().before = [&](int32_t stage, HdrEngine* e) {
    if (stage != vtrtest::kSeamFace || e->faces == nullptr) return;
    for (int32_t i = 0; i < e->faces->count; ++i) {
      seen.push_back(e->faces->rects[i]);
      seenValues.push_back(e->faces->orientations[i]);
    }
  };
  Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
  FaceRect rect{800, 600, 1200, 1100};
  int32_t value = 90;
  HdrFaceInput faces{1, &rect, &value};
  ASSERT_EQ(h.process(set.set(), &out, {20, -10, 0}, &faces), HDR_OK);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].left, 100);
  EXPECT_EQ(seen[0].top, 75);
  EXPECT_EQ(seen[0].right, 150);
  EXPECT_EQ(seen[0].bottom, 137);
  EXPECT_EQ(seenValues[0], 90);
}

// Paints a noisy skin-coloured ellipse (luma 160 x gain, V 155, U 110) on a
// blue-green background (V 95, U 150) into an NV21 frame. The noise varies
// over 8 x 8 luma and 16 x 16 chroma cells (-8..7), so that the thumbnail
// keeps it: the face mask engine's colour model needs some spread.
void PaintFace(PlanarImage& f, double cx, double cy, double ax, double ay, double gain) {
  auto cellNoise = [](int32_t x, int32_t y, int32_t cell, uint32_t salt) {
    const uint32_t k = (uint32_t(x / cell) * 73856093u) ^ (uint32_t(y / cell) * 19349663u) ^ salt;
    return int32_t(((k * 2654435761u) ^ salt) >> 28) - 8;
  };
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const double u = (x + 0.5 - cx) / ax, v = (y + 0.5 - cy) / ay;
      const bool inside = u * u + v * v <= 1.0;
      if (inside) {
        const double luma = gain * (160 + cellNoise(x, y, 8, 3));
        f.plane[0][y * f.pitch[0] + x] = uint8_t(luma > 255 ? 255 : luma);
      }
      if ((x & 1) == 0 && (y & 1) == 0) {
        uint8_t* pair = f.plane[1] + (y / 2) * f.pitch[1] + x;
        pair[0] = uint8_t((inside ? 155 : 95) + cellNoise(x, y, 16, 1));
        pair[1] = uint8_t((inside ? 110 : 150) + cellNoise(x, y, 16, 2));
      }
    }
  }
}

// One face through the exported function with the real stages: the face
// mask engine finds it on the reference thumbnail.
TEST(FaceStage, OneFaceThroughTheExportedFunctionGivesAMask) {
  Scene scene(15);
  const double gains[3] = {0.45, 0.8, 1.3};
  Burst burst(scene, {View{gains[0]}, View{gains[1]}, View{gains[2]}}, 640, 480, IMG_FMT_NV21);
  for (int32_t i = 0; i < 3; ++i) PaintFace(burst.images[size_t(i)], 320, 240, 160, 200, gains[i]);
  CallSet set(burst);
  PlanarImage out{};
  vtrtest::ResetSeam(hdrDefaultStages());
  int32_t maskPixels = -1, faceCount = -1;
  Seam().before = [&](int32_t stage, HdrEngine* e) {
    if (stage != vtrtest::kSeamWeightMaps) return;
    faceCount = e->faceCount;
    maskPixels = e->faceMask != nullptr ? MaskPixelsSet(e->faceMask) : 0;
  };
  Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
  FaceRect rect{140, 30, 500, 450};
  int32_t value = 0;
  HdrFaceInput faces{1, &rect, &value};
  ASSERT_EQ(h.process(set.set(), &out, {20, -10, 0}, &faces), HDR_OK);
  EXPECT_EQ(faceCount, 1);
  // The ellipse covers about 20 x 25 x pi thumbnail pixels.
  EXPECT_GT(maskPixels, 600);
  EXPECT_LT(maskPixels, 2500);
}

// A 640 x 480 NV21 burst at EV -2, 0 and +2 (a 2.2 gamma curve) of the
// astronaut crop (tests/facedetect/data) enlarged bilinearly to 480 x 480 in
// the middle, turned a quarter counter-clockwise when `turned`, with the
// textured scene left and right.
struct AstronautBurst {
  static constexpr int32_t kW = 640, kH = 480, kSide = 480, kLeft = (kW - kSide) / 2;

  explicit AstronautBurst(bool turned)
      : scene(21), burst(scene, {View{}, View{}, View{}}, kW, kH, IMG_FMT_NV21) {
    ft::Image rgb;
    EXPECT_TRUE(ft::readImage(std::string(FD_TEST_DATA) + "/astronaut_face.ppm", &rgb));
    const ft::Nv21 crop(rgb);
    for (PlanarImage& f : burst.images) paint(crop.img, turned, f);
    for (int32_t i = 0; i < 3; ++i) expose(2 * i - 2, burst.images[size_t(i)]);
  }

  // Channel c of a side x side crop plane (`step` bytes a sample) sampled
  // bilinearly at (x, y), clamped to its edges.
  static uint8_t sample(const uint8_t* p, int32_t pitch, int32_t side, int32_t step, int32_t c,
                        double x, double y) {
    x = std::fmin(std::fmax(x, 0.0), side - 1.0);
    y = std::fmin(std::fmax(y, 0.0), side - 1.0);
    const int32_t x0 = int32_t(x), y0 = int32_t(y);
    const int32_t x1 = x0 + 1 < side ? x0 + 1 : x0, y1 = y0 + 1 < side ? y0 + 1 : y0;
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int32_t u, int32_t v) { return double(p[v * pitch + u * step + c]); };
    const double v = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                     (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    return uint8_t(v + 0.5);
  }

  // Where pixel (x, y) of the n x n square samples a c x c crop plane
  // (turned: the crop's top to the left).
  static void source(bool turned, int32_t n, int32_t c, int32_t x, int32_t y, double* sx,
                     double* sy) {
    const int32_t u = turned ? n - 1 - y : x, v = turned ? x : y;
    *sx = (u + 0.5) * c / n - 0.5;
    *sy = (v + 0.5) * c / n - 0.5;
  }

  static void paint(const PlanarImage& crop, bool turned, PlanarImage& f) {
    const int32_t c = crop.width;
    double sx, sy;
    for (int32_t y = 0; y < kSide; ++y) {
      for (int32_t x = 0; x < kSide; ++x) {
        source(turned, kSide, c, x, y, &sx, &sy);
        f.plane[0][y * f.pitch[0] + kLeft + x] =
            sample(crop.plane[0], crop.pitch[0], c, 1, 0, sx, sy);
      }
    }
    for (int32_t y = 0; y < kSide / 2; ++y) {
      for (int32_t x = 0; x < kSide / 2; ++x) {
        source(turned, kSide / 2, c / 2, x, y, &sx, &sy);
        uint8_t* pair = f.plane[1] + y * f.pitch[1] + kLeft + 2 * x;
        for (int32_t k = 0; k < 2; ++k) {
          pair[k] = sample(crop.plane[1], crop.pitch[1], c / 2, 2, k, sx, sy);
        }
      }
    }
  }

  // The luma of a frame taken ev stops away, through a 2.2 gamma curve.
  static void expose(int32_t ev, PlanarImage& f) {
    uint8_t lut[256];
    for (int32_t l = 0; l < 256; ++l) {
      const double lin = std::fmin(1.0, std::pow(l / 255.0, 2.2) * std::ldexp(1.0, ev));
      lut[l] = uint8_t(255.0 * std::pow(lin, 1 / 2.2) + 0.5);
    }
    for (int32_t y = 0; y < f.height; ++y) {
      for (int32_t x = 0; x < f.width; ++x) {
        uint8_t& p = f.plane[0][y * f.pitch[0] + x];
        p = lut[p];
      }
    }
  }

  Scene scene;
  Burst burst;
};

// The detector (as the alternative engine runs it: mode 2, scale 16) on the
// EV 0 frame of an astronaut burst, upright and turned a quarter; all its
// boxes, with fdOrientationDegrees of their codes, given to VTR_HDR_Process.
// The largest box is the face (the detector also takes a patch of hair
// above it for one); the face mask the face stage made is set over most of
// its middle half, and hardly anywhere outside the boxes enlarged to twice
// their sides.
TEST(FaceStage, DetectedFacesGiveAMaskOverTheFace) {
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned ? "turned" : "upright");
    AstronautBurst ab(turned);
    FaceRect rects[5];
    int32_t codes[5];
    FaceDetectResult found = {rects, 0, codes};
    {
      vtrtest::TestPool pool(size_t(16) << 20);
      FaceDetector* det = nullptr;
      ASSERT_EQ(fdInit(pool.mem(), &det, 2, 16, 5), FD_OK);
      EXPECT_EQ(fdDetect(pool.mem(), det, &ab.burst.images[1], &found, nullptr, 0, 0, 0), FD_OK);
      fdUninit(pool.mem(), det);
    }
    ASSERT_GE(found.count, 1);
    int32_t values[5], face = 0;
    for (int32_t i = 0; i < found.count; ++i) {
      values[i] = fdOrientationDegrees(codes[i]);
      if (rects[i].right - rects[i].left > rects[face].right - rects[face].left) face = i;
    }
    // The crop's face centre (64, 49) in the frame.
    const FaceRect box = rects[face];
    EXPECT_NEAR((box.left + box.right) / 2, turned ? 264 : 320, 24);
    EXPECT_NEAR((box.top + box.bottom) / 2, turned ? 240 : 184, 24);
    EXPECT_EQ(values[face], turned ? 90 : 0);

    CallSet set(ab.burst);
    PlanarImage out{};
    vtrtest::ResetSeam(hdrDefaultStages());
    int32_t faceCount = -1, maskW = 0, maskH = 0;
    std::vector<uint8_t> mask;
    Seam().before = [&](int32_t stage, HdrEngine* e) {
      if (stage != vtrtest::kSeamWeightMaps || e->faceMask == nullptr) return;
      faceCount = e->faceCount;
      maskW = e->faceMask->width;
      maskH = e->faceMask->height;
      for (int32_t y = 0; y < maskH; ++y) {
        const uint8_t* row = e->faceMask->plane[0] + y * e->faceMask->pitch[0];
        mask.insert(mask.end(), row, row + maskW);
      }
    };
    Handle h(HDR_MODE_DEFAULT, vtrtest::RecordingStages());
    HdrFaceInput faces{found.count, rects, values};
    ASSERT_EQ(h.process(set.set(), &out, {20, -10, 0}, &faces), HDR_OK);
    EXPECT_EQ(faceCount, found.count);
    ASSERT_EQ(maskW, AstronautBurst::kW / 8);
    ASSERT_EQ(maskH, AstronautBurst::kH / 8);

    // Whether thumbnail pixel (x, y) lies within box i scaled by k about
    // its centre.
    auto within = [&](int32_t i, int32_t x, int32_t y, double k) {
      const FaceRect& q = rects[i];
      const double cx = (q.left + q.right) / 16.0, cy = (q.top + q.bottom) / 16.0;
      const double hw = (q.right - q.left) / 16.0, hh = (q.bottom - q.top) / 16.0;
      return std::fabs(x + 0.5 - cx) < k * hw && std::fabs(y + 0.5 - cy) < k * hh;
    };
    int32_t middle = 0, middleSet = 0, outside = 0, total = 0;
    for (int32_t y = 0; y < maskH; ++y) {
      for (int32_t x = 0; x < maskW; ++x) {
        const bool on = mask[size_t(y * maskW + x)] != 0;
        total += on;
        if (within(face, x, y, 0.5)) {
          ++middle;
          middleSet += on;
        }
        bool near = false;
        for (int32_t i = 0; i < found.count; ++i) near = near || within(i, x, y, 2.0);
        outside += on && !near;
      }
    }
    EXPECT_GT(middle, 100);
    EXPECT_GE(middleSet * 10, middle * 9);
    EXPECT_GT(total, middle);
    EXPECT_LE(outside * 20, total);
  }
}

}  // namespace
