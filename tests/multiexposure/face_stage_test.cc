// The face stage: the NV21 face image from a thumbnail, no faces without a
// block, the caller's values reaching the face mask engine as angles, its
// failures, and whole calls: faces at thumbnail scale and a real face mask.
#include "multiexposure/face_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "call_fixture.h"
#include "engine/prepared_engine.h"
#include "facemask/segment.h"
#include "image/copy.h"
#include "seam_stages.h"
#include "support/random.h"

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

}  // namespace
