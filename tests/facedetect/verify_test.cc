// Face verification: the kind-A cascade against a pixel-sum reference at
// every scale and rotation, the patch's factor and borders, the pairing of
// two windows into the face's box, removed faces, and which view's cascade
// verifies a face.
#include "facedetect/verify.h"

#include <gtest/gtest.h>

#include <memory>

#include "cascade_fixtures.h"
#include "detector_fixtures.h"
#include "facedetect/feature_eval.h"
#include "facedetect/integral.h"
#include "pattern_fixtures.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using fdtest::CallSequences;
using fdtest::Detector;
using fdtest::PatternSet;
using fdtest::WorkImages;
using vtrtest::TestPool;

int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// The cascade on the patch window at (x, y), side of scale j, rotation r,
// from pixel sums: the normalisation square's sums, the norm, each
// feature's response from its weighted rectangles, bins by the wrapping
// 32-bit rule.
int32_t referenceEval(const fdc::CascadeA& c, const std::vector<uint8_t>& patch, int32_t x,
                      int32_t y, int32_t r, int32_t j, int32_t* score) {
  FdWindowScale scales[FD_MODEL_SCALES];
  fdWindowScales(5, scales);
  double s = 1.0;
  for (int32_t k = j; k < 4; ++k) s *= 1.2;
  const int32_t m = int32_t(s + 0.5), side = int32_t(0.5 + 18 * s);
  int64_t sum = 0, squares = 0;
  for (int32_t v = m; v < m + side; ++v)
    for (int32_t u = m; u < m + side; ++u) {
      const int64_t p = patch[size_t(y + v) * 50 + x + u];
      sum += p;
      squares += p * p;
    }
  const int64_t area = int64_t(side) * side;
  const int64_t var = squares * area - sum * sum;
  if (var < 1) {
    *score = 0;
    return 0;
  }
  const int32_t norm = var >= (int64_t(1) << 31)
                           ? int32_t((int64_t(1) << 28) / int64_t(fdIsqrt64(uint64_t(var))))
                           : (1 << 28) / fdIsqrt32(int32_t(var));
  int32_t acc = 0;
  for (size_t k = 0; k < c.stages.size(); ++k) {
    int32_t stageSum = 0;
    for (const fdc::FeatureA& f : c.stages[k].features) {
      const int32_t resp =
          fdtest::referenceResponse(patch, x, y, f.kind, f.rects, scales[j], r);
      const int32_t a = wrap32(int64_t(FD_TABLE_OFFSET_BASE - f.c) + int64_t(wrap32(int64_t(resp) * norm))) >> 14;
      int32_t t = wrap32(int64_t(a) * f.d + (1 << 20)) >> 21;
      t = t < 0 ? 0 : (t > 47 ? 47 : t);
      stageSum += f.table[t];
    }
    const int32_t margin = stageSum - c.stages[k].threshold;
    if (margin < 1) return -int32_t(k);
    acc += margin >> 10;
  }
  *score = acc / int32_t(c.stages.size());
  return 1;
}

TEST(FdVerifyTest, RectCascadeEqualsPixelReference) {
  TestPool pool;
  fdc::CascadeA desc = fdtest::randomCascadeA(31, {12, 7, 16, 9, 20});
  // Thresholds that about half the windows pass, so that every stage runs.
  for (fdc::StageA& st : desc.stages) st.threshold = -2000 * int32_t(st.features.size());
  const std::vector<uint8_t> bytes = fdc::writeCascadeA(desc, false);
  FdModel* m = fdLoadCascadeA(pool.mem(), nullptr, bytes.data(), 5);
  ASSERT_NE(m, nullptr);
  WorkImages images(48);
  fdPrepareCascadeA(m, &images.patchIntegral, &images.integralSq, &images.integral);
  int32_t outcomes[3] = {0, 0, 0};  // flat or rejected at stage 0, rejected later, passed
  for (uint32_t seed : {4u, 5u}) {
    std::vector<uint8_t> patch(2500);
    vtrtest::FillRandom(patch.data(), patch.size(), seed);
    // A flat corner: windows there are flat at the small scales.
    for (int32_t v = 0; v < 24; ++v)
      for (int32_t u = 0; u < 24; ++u) patch[size_t(v) * 50 + u] = 77;
    ASSERT_TRUE(images.setPatch(patch));
    FdWindowScale scales[FD_MODEL_SCALES];
    fdWindowScales(5, scales);
    for (int32_t j = 0; j < 5; ++j) {
      double s = 1.0;
      for (int32_t k = j; k < 4; ++k) s *= 1.2;
      fdSetWindowCornersA(m, s);
      for (int32_t r = 1; r <= 4; ++r)
        for (int32_t y = 0; y <= 50 - scales[j].side; y += 3)
          for (int32_t x = 0; x <= 50 - scales[j].side; x += 2) {
            int32_t got = -99, want = -99;
            const int32_t rc = fdEvalRectCascade(m, x, y, r, j, &got);
            const int32_t wantRc = referenceEval(desc, patch, x, y, r, j, &want);
            ASSERT_EQ(rc, wantRc) << "scale " << j << " rotation " << r << " at " << x << "," << y;
            EXPECT_EQ(got, want);  // written when flat or passed
            ++outcomes[rc == 0 ? 0 : (rc < 0 ? 1 : 2)];
          }
    }
  }
  printf("flat %d, rejected %d, passed %d\n", outcomes[0], outcomes[1], outcomes[2]);
  EXPECT_GT(outcomes[0], 0);
  EXPECT_GT(outcomes[1], 100);
  EXPECT_GT(outcomes[2], 100);
  fdFreeCascadeA(&m, pool.mem(), 0, nullptr);
}

// A kind-A cascade that passes a window when the 2 x 2 block at (7, 7) of
// a side-29 window (kind 6, (5, 5) against (3, 5) at scale 1) is brighter
// than the one at (4, 7).
fdc::CascadeA dotCascadeA() {
  fdc::CascadeA c;
  fdc::StageA stage;
  stage.features = {fdtest::rectFeature(6, {3, 5, 1, 1}, {5, 5, 1, 1}, 256, 0.016, false)};
  stage.threshold = fdtest::allOfThreshold(1);
  c.stages = {stage};
  return c;
}

// A detector over a working image of 200 x 160 (zeros unless drawn), its
// mask all 1, and the sequences of a call.
class VerifyRig {
 public:
  explicit VerifyRig(const fdc::CascadeA& a0)
      : pool_(size_t(16) << 20), set_(a0, fdtest::patternCascadeB()),
        det_(pool_.mem(), set_.ptrs, 10, 2) {
    if (det_.rc() != FD_OK) return;
    FdContext* c = ctx();
    seqs_ = std::make_unique<CallSequences>(pool_.mem(), c);
    fdtest::setSmallFrame(c);
    memset(c->workImage->data, 0, size_t(c->workImage->step) * c->workImage->height);
  }
  bool ok() const { return seqs_ != nullptr; }
  CvxMemHandle mem() const { return pool_.mem(); }
  FdContext* ctx() const { return det_.ctx(); }
  FdFaceTable* faces() const { return det_.faces(); }
  uint8_t& work(int32_t x, int32_t y) const {
    return ctx()->workImage->data[y * ctx()->workImage->step + x];
  }
  uint8_t patch(int32_t x, int32_t y) const { return ctx()->patch->data[y * ctx()->patch->step + x]; }
  // One unverified face of this box and class.
  void face(FaceRect box, int32_t viewClass) const {
    FdFaceTable* t = faces();
    t->count = 1;
    t->flags[0] = 1;
    t->values[0] = 0;
    t->classes[0] = viewClass;
    t->rects[0] = box;
  }

 private:
  TestPool pool_;
  PatternSet set_;
  Detector det_;
  std::unique_ptr<CallSequences> seqs_;
};

TEST(FdVerifyTest, PairOfWindowsGivesTheBox) {
  VerifyRig rig(dotCascadeA());
  ASSERT_TRUE(rig.ok());
  // The face 29 wide about (100, 100): factor 1, patch origin (75, 75); one
  // bright pixel at patch (20, 20) passes the windows (12, 12) and (13, 12)
  // of side 29 first, hits (87, 87) and (88, 87).
  rig.work(95, 95) = 255;
  rig.face({86, 86, 114, 114}, 16);
  fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
  const FdFaceTable* t = rig.faces();
  EXPECT_EQ(t->flags[0], 1);
  EXPECT_EQ(t->values[0], 1);
  const FaceRect want = {88, 87, 116, 115};
  EXPECT_EQ(memcmp(&t->rects[0], &want, 16), 0)
      << t->rects[0].left << " " << t->rects[0].top << " " << t->rects[0].right << " "
      << t->rects[0].bottom;
  EXPECT_EQ(rig.ctx()->confirmed[0]->total, 0);
  // The face's half-size square: 14 bytes from column 44 in rows 43 to 55.
  const FdImage* mask = rig.ctx()->halfImage;
  int32_t cleared = 0;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x) {
      const bool inside = x >= 44 && x < 58 && y >= 43 && y <= 55;
      cleared += mask->data[y * mask->step + x] == 0;
      if (inside) {
        EXPECT_EQ(mask->data[y * mask->step + x], 0) << x << "," << y;
      }
    }
  EXPECT_EQ(cleared, 14 * 13);

  // The pair itself: the latest similar hit, rounded means, hits 2.
  FdSeq* hits = rig.ctx()->confirmed[0];
  const FdCandidate a = {5, 16, 87, 87, 29, 29, 1}, b = {9, 16, 88, 87, 29, 29, 1};
  FdCandidate merged;
  fdSeqPush(hits, &a, rig.mem());
  EXPECT_EQ(fdPairHit(rig.mem(), hits, rig.ctx(), &merged), 0);
  fdSeqPush(hits, &b, rig.mem());
  ASSERT_EQ(fdPairHit(rig.mem(), hits, rig.ctx(), &merged), 1);
  EXPECT_EQ(merged, (FdCandidate{9, 16, 88, 87, 29, 29, 2}));
}

TEST(FdVerifyTest, WhichCascadeVerifies) {
  // Group 1: views 1 to 4 (classes 17 to 20) have their own (here quiet)
  // cascades; every other class is verified by view 0.
  const struct {
    int32_t viewClass;
    bool passes;
  } cases[] = {{16, true}, {15, true}, {17, false}, {18, false}, {20, false},
               {21, true}, {33, true}, {0, true}};
  for (const auto& c : cases) {
    VerifyRig rig(dotCascadeA());
    ASSERT_TRUE(rig.ok());
    rig.work(95, 95) = 255;
    rig.face({86, 86, 114, 114}, c.viewClass);
    fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
    EXPECT_EQ(rig.faces()->flags[0], c.passes ? 1 : 0) << c.viewClass;
    EXPECT_EQ(rig.faces()->values[0], 1);
    if (!c.passes) {
      const FaceRect zero = {0, 0, 0, 0};
      EXPECT_EQ(memcmp(&rig.faces()->rects[0], &zero, 16), 0);
    }
  }
}

TEST(FdVerifyTest, FlatPatchRemovesTheFace) {
  VerifyRig rig(dotCascadeA());
  ASSERT_TRUE(rig.ok());
  memset(rig.ctx()->workImage->data, 120, size_t(rig.ctx()->workImage->step) * 160);
  rig.face({86, 86, 114, 114}, 16);
  fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
  EXPECT_EQ(rig.faces()->flags[0], 0);
  EXPECT_EQ(rig.faces()->values[0], 1);
  // A face verified once is not looked at again.
  rig.faces()->flags[0] = 1;
  rig.work(95, 95) = 255;
  fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
  EXPECT_EQ(rig.faces()->flags[0], 1);
  EXPECT_EQ(rig.faces()->rects[0].left, 0);
}

TEST(FdVerifyTest, PatchFactorAndBorders) {
  VerifyRig rig(dotCascadeA());
  ASSERT_TRUE(rig.ok());
  for (int32_t y = 0; y < 160; ++y)
    for (int32_t x = 0; x < 200; ++x) rig.work(x, y) = uint8_t(1 + (7 * x + 3 * y) % 250);
  auto work = [&](int32_t x, int32_t y) { return int32_t(rig.work(x, y)); };
  // Width 29 (and 20, below 1 x 29) at factor 1: a copy of the 50 x 50
  // square about the centre. Width 58 at factor 2: 2 x 2 block means.
  for (int32_t width : {29, 20, 58}) {
    const int32_t l = 100 - width / 2;
    rig.face({l, 70, l + width - 1, 70 + width - 1}, 16);
    const int32_t cx = (l + l + width) >> 1, cy = (70 + 70 + width) >> 1;
    fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
    for (int32_t py = 0; py < 50; ++py)
      for (int32_t px = 0; px < 50; ++px) {
        int32_t want;
        if (width == 58) {
          const int32_t x = cx - 50 + 2 * px, y = cy - 50 + 2 * py;
          want = (work(x, y) + work(x + 1, y) + work(x, y + 1) + work(x + 1, y + 1)) / 4;
        } else {
          want = work(cx - 25 + px, cy - 25 + py);
        }
        ASSERT_EQ(rig.patch(px, py), want) << width << " at " << px << "," << py;
      }
  }
  // At the left and top border: rows and columns outside the image stay 0,
  // the columns up to a multiple of 4. Centre (10, 6): h = 25, first column
  // ((25 - 10 + 1) + 3) & ~3 = 16, first row 25 - 6 + 1 = 20.
  rig.face({-4, -8, 24, 20}, 16);
  fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
  for (int32_t py = 0; py < 50; ++py)
    for (int32_t px = 0; px < 50; ++px) {
      const int32_t want = px < 16 || py < 20 ? 0 : work(10 - 25 + px, 6 - 25 + py);
      ASSERT_EQ(rig.patch(px, py), want) << px << "," << py;
    }
  // At the right and bottom: centre (190, 150) cuts 190 + 25 - 200 + 1 = 16
  // columns and 150 + 25 - 160 + 1 = 16 rows.
  rig.face({176, 136, 204, 164}, 16);
  fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
  for (int32_t py = 0; py < 50; ++py)
    for (int32_t px = 0; px < 50; ++px) {
      const int32_t want = px >= 34 || py >= 34 ? 0 : work(190 - 25 + px, 150 - 25 + py);
      ASSERT_EQ(rig.patch(px, py), want) << px << "," << py;
    }
}

TEST(FdVerifyTest, ResamplerKeepsToItsSource) {
  // An exactly sized source: neighbours one past the last column and row
  // are clamped (AddressSanitizer sees any read beyond).
  for (int32_t side : {37, 50, 64}) {
    std::vector<uint8_t> src(size_t(side) * side);
    vtrtest::FillRandom(src.data(), src.size(), uint32_t(side));
    std::vector<uint8_t> patch(2500, 0);
    for (float factor : {1.0f, 1.37f, 2.0f, 3.3f})
      for (int32_t c : {0, side / 2, side - 1, side + 4}) {
        fdResamplePatch(patch.data(), 50, src.data(), side, side, side, 50, 50, factor, c, c);
        fdResamplePatch(patch.data(), 50, src.data(), side, side, side, 50, 50, factor, c, side - 1 - c);
      }
  }
}

TEST(FdVerifyTest, PatternFacePasses) {
  VerifyRig rig(fdtest::patternCascadeA());
  ASSERT_TRUE(rig.ok());
  for (int32_t side : {30, 44, 64}) {
    fdtest::Picture pic = fdtest::flatPicture(200, 160, 90);
    fdtest::drawPatternFace(&pic, 60, 40, side, 1);
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 200; ++x) rig.work(x, y) = pic.Y(x, y);
    rig.face({60, 40, 60 + side - 1, 40 + side - 1}, 16);
    fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
    const FaceRect& r = rig.faces()->rects[0];
    ASSERT_EQ(rig.faces()->flags[0], 1) << side;
    EXPECT_NEAR(r.right - r.left + 1, side, side / 5 + 1) << side;
    EXPECT_NEAR((r.left + r.right) / 2, 60 + side / 2, side / 6 + 1) << side;
    EXPECT_NEAR((r.top + r.bottom) / 2, 40 + side / 2, side / 6 + 1) << side;
    // Turned a quarter turn it fails in group 1 and passes in group 2.
    fdtest::Picture turned = fdtest::flatPicture(200, 160, 90);
    fdtest::drawPatternFace(&turned, 60, 40, side, 2);
    for (int32_t y = 0; y < 160; ++y)
      for (int32_t x = 0; x < 200; ++x) rig.work(x, y) = turned.Y(x, y);
    for (int32_t g : {1, 2}) {
      rig.ctx()->group = g;
      rig.face({60, 40, 60 + side - 1, 40 + side - 1}, 16 * g);
      fdVerifyFaces(rig.mem(), rig.faces(), rig.ctx());
      EXPECT_EQ(rig.faces()->flags[0], g == 2 ? 1 : 0) << side << " group " << g;
    }
    rig.ctx()->group = 1;
  }
}

}  // namespace
