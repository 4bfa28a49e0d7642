// Exposure mapping: quantiles, targets and curve fills by hand, the ceiling
// log, the scene rules as a table of histogram triples (a row per branch),
// the curves of three and two frames, small thumbnails, and the two words
// that carry over from one call to the next.
#include "fusion/exposure_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "support/memory.h"

namespace {

using vtrtest::TestPool;
using Hist = std::vector<uint32_t>;
using Bins = std::vector<int32_t>;

// per samples in each of the given bins.
Hist Spread(const Bins& bins, uint32_t per) {
  Hist h(256, 0);
  for (int32_t b : bins) h[size_t(b)] += per;
  return h;
}

Hist Counts(std::initializer_list<std::pair<int32_t, uint32_t>> entries) {
  Hist h(256, 0);
  for (auto [bin, count] : entries) h[size_t(bin)] += count;
  return h;
}

std::vector<uint32_t> Quantiles(const Hist& h, uint32_t n) {
  std::vector<uint32_t> q(17, 0);
  fusHistogramQuantiles(q.data(), 16, h.data(), n);
  return {q.begin() + 1, q.end()};
}

TEST(MappingQuantiles, HandHistograms) {
  // One full bin: every later quantile is the next bin, up to 255.
  EXPECT_EQ(Quantiles(Counts({{100, 1600}}), 1600),
            (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
                                   112, 113, 114, 115}));
  EXPECT_EQ(Quantiles(Counts({{250, 1600}}), 1600),
            (std::vector<uint32_t>{250, 251, 252, 253, 254, 255, 255, 255, 255, 255, 255, 255,
                                   255, 255, 255, 255}));
  // 1500 samples against n = 1600: the 16th target is missed and stays 255.
  EXPECT_EQ(Quantiles(Spread({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150},
                             100),
                      1600),
            (std::vector<uint32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140,
                                   150, 255}));
  // A 24 x 18 thumbnail (432 samples) of a 200 x 150 frame, n = 468: the
  // targets 29.25 k miss from k = 15 (438) on; both stay 255, not 0.
  EXPECT_EQ(Quantiles(Spread({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150,
                              160},
                             27),
                      468),
            (std::vector<uint32_t>{20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 150, 160,
                                   255, 255}));
}

TEST(MappingSlopes, FullSpanUnchangedAndAHandCase) {
  std::vector<uint32_t> x(17), t(17, 0);
  for (int k = 0; k < 16; ++k) x[size_t(k)] = uint32_t(k * 255);
  x[16] = 4095;
  fusMappingSlopes(t.data(), x.data(), 17, 0);
  EXPECT_EQ(t, x);
  // x[k] = 100 k, x[16] = 2047: target[16] = 3071, S = 3071 x 65536 / 2047
  // = 98320; k = 1: 100 x ((S + 16 x 65536) / 17) >> 16 = 102; k = 8: 988;
  // k = 15: 2162.
  for (int k = 0; k < 16; ++k) x[size_t(k)] = uint32_t(100 * k);
  x[16] = 2047;
  fusMappingSlopes(t.data(), x.data(), 17, 0);
  EXPECT_EQ(t[0], 0u);
  EXPECT_EQ(t[1], 102u);
  EXPECT_EQ(t[8], 988u);
  EXPECT_EQ(t[15], 2162u);
  EXPECT_EQ(t[16], 3071u);
  // halfBase: target[0] = x[0] / 2 = 100, above target[1] = 1, so it
  // becomes target[1] / 2 = 0.
  x[0] = 200;
  x[1] = 201;
  x[16] = 4095;
  fusMappingSlopes(t.data(), x.data(), 17, 1);
  EXPECT_EQ(t[1], 1u);
  EXPECT_EQ(t[0], 0u);
}

TEST(MappingCurveFill, SegmentsShiftsAndEnds) {
  const std::vector<uint32_t> x = {10, 13, 20, 30}, y = {0, 7, 100, 90};
  std::vector<uint16_t> c(4096, 0xffff);
  EXPECT_EQ(fusMappingCurveFill(c.data(), x.data(), y.data(), 4, 0), 0);
  EXPECT_EQ(c[9], 0);        // below x[0]
  EXPECT_EQ(c[10], 0);
  EXPECT_EQ(c[11], 2);       // 7 / 3 truncated
  EXPECT_EQ(c[12], 4);       // 14 / 3
  EXPECT_EQ(c[13], 7);
  EXPECT_EQ(c[19], 7 + 6 * 93 / 7);
  EXPECT_EQ(c[21], 99);      // 100 + (-10) / 10: toward zero
  EXPECT_EQ(c[25], 95);
  EXPECT_EQ(c[29], 91);
  EXPECT_EQ(c[30], 91);      // from x[3] on: the entry below it
  EXPECT_EQ(c[4095], 91);
  EXPECT_EQ(fusMappingCurveFill(c.data(), x.data(), y.data(), 4, 2), 0);
  EXPECT_EQ(c[12], 16);
  EXPECT_EQ(c[4095], 364);
  EXPECT_EQ(fusMappingCurveFill(c.data(), x.data(), y.data(), 4, 32), 0);
  EXPECT_EQ(c[12], 0);
}

TEST(CeilLog2, Table) {
  const std::pair<int32_t, int32_t> cases[] = {{-5, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 2},
                                               {4, 2},  {5, 3}, {8, 3}, {9, 4}, {INT32_MAX, 31}};
  for (auto [n, expected] : cases) EXPECT_EQ(hdrCeilLog2(n), expected) << n;
}

// An engine with its tables; frames 0, 1 and 2 are the darkest, the
// reference and the brightest (ratios 4, 1 and 1 / 4), their curves test
// buffers.
class MappingEngine {
 public:
  MappingEngine() : pool_(size_t(1) << 20) {
    EXPECT_EQ(hdrCreateEngine(pool_.mem(), HDR_MODE_DEFAULT, &e_), HDR_OK);
    for (int i = 0; i < 3; ++i) {
      curves_[i].assign(4096, 0);
      e_->frameCurves[i] = curves_[i].data();
    }
    e_->frameCount = 3;
    e_->exposureRatioQ10[0] = 4096;
    e_->exposureRatioQ10[1] = 1024;
    e_->exposureRatioQ10[2] = 256;
    e_->darkIndex = 0;
    e_->refIndex = 1;
    e_->brightIndex = 2;
  }
  ~MappingEngine() {
    for (uint16_t*& c : e_->frameCurves) c = nullptr;
    EXPECT_EQ(hdrDestroyEngine(pool_.mem(), e_), HDR_OK);
  }
  HdrEngine* operator->() { return e_; }
  HdrEngine* get() { return e_; }
  const std::vector<uint16_t>& curve(int i) const { return curves_[i]; }

 private:
  TestPool pool_;
  HdrEngine* e_ = nullptr;
  std::vector<uint16_t> curves_[3];
};

// The frames of the rule table as 16 bins of n / 16 samples each.
const Bins kDark = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 120, 140, 160, 200, 255};
const Bins kRef = {20, 40, 60, 80, 100, 120, 140, 160, 170, 180, 190, 200, 210, 220, 230, 255};
const Bins kBright = {2, 60, 100, 130, 160, 180, 200, 210, 220, 230, 235, 240, 245, 250, 252, 255};
// Dark scenes: a low reference and dark frame, brights of two kinds.
const Bins kDarkLow = {0, 1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128, 160, 200, 255};
const Bins kRefLow = {2, 5, 10, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 255};
const Bins kRefLowTop = {2, 5, 10, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 252, 255};
const Bins kBrightLow = {3, 10, 20, 30, 60, 100, 140, 170, 200, 220, 235, 245, 250, 252, 254, 255};
const Bins kBrightTop = {3, 20, 40, 60, 80, 100, 120, 140, 160, 200, 250, 251, 252, 253, 254, 255};
// References for the knots.
const Bins kRefMid = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 120, 140, 160, 180, 190, 255};
const Bins kRefFlat = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30, 40, 50, 60, 255};
const Bins kRefFlatTop = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 230, 255};
const Bins kRefRaised = {40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 255};
const Bins kBrightLowMid = {2, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 255};
const Bins kBrightHigh = {80, 100, 120, 140, 160, 180, 200, 210, 220, 230, 235, 240, 245, 250, 252, 255};
// Very dark darkest frames: code 5 at the 6/16 quantile; black; a late step.
const Bins kDarkDeep = {0, 1, 2, 3, 4, 5, 6, 8, 12, 16, 24, 32, 64, 128, 200, 255};
const Bins kDarkBlack = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
const Bins kDarkLateStep = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 16, 17, 30, 255};

struct RuleRow {
  std::string name;
  Hist dark, ref, bright;
  uint32_t n;
  int32_t q10[3];  // darkest, reference, brightest
  int32_t classIn, boostIn, gapIn;
  // Expected: knots K and J, exclusion, shadow, class, boost, highlights
  // flag, refBrightGapB afterwards.
  int32_t upper, lower, exclusion, shadow, sceneClass, boost, highlights, gapOut;
};

Hist S(const Bins& b, uint32_t n = 1600) { return Spread(b, n / 16); }

TEST(MappingRules, TableOfHistogramTriples) {
  const int32_t q[3] = {4096, 1024, 256};
  const std::vector<RuleRow> rows = {
      {"first form stops at Qr >= L(64)", S(kDark), S(kRef), S(kBright), 1600, {q[0], q[1], q[2]},
       0, 0, 0, 15, 4, 214, 80, 0, 0, 0, 0},
      {"darkest ratio near the reference's excludes nothing", S(kDark), S(kRef), S(kBright), 1600,
       {1100, 1024, 256}, 0, 0, 0, 15, 4, 256, 80, 0, 0, 0, 0},
      {"brightest ratio near the reference's: no shadow level", S(kDark), S(kRef), S(kBright),
       1600, {4096, 1024, 900}, 0, 0, 0, 15, 4, 214, 0, 0, 0, 0, 0},
      {"small frame, gap above 15: no shadow level, gaps cleared", S(kDark), S(kRef), S(kBright),
       1600, {q[0], q[1], q[2]}, 0, 0, 20, 15, 4, 214, 0, 0, 0, 0, 0},
      {"gap 10 needs a reference code above 24", S(kDark), S(kRef), S(kBright), 1600,
       {q[0], q[1], q[2]}, 0, 0, 10, 15, 4, 214, 80, 0, 0, 0, 10},
      {"dark scene class 3: second form, J lowered", S(kDarkLow), S(kRefLow), S(kBrightLow), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 15, 3, 224, 10, 3, 0, 0, 0},
      {"class 2: F = 0, first form", S(kDarkLow), S(kRefLowTop), S(kBrightTop), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 14, 7, 204, 80, 2, 0, 0, 0},
      {"class 1", S(kDarkLow), S(kRefLow), S(kBrightTop), 1600, {q[0], q[1], q[2]}, 0, 0, 0, 15,
       7, 224, 80, 1, 0, 0, 0},
      {"class 2 kept on a bright scene", S(kDark), S(kRef), S(kBright), 1600, {q[0], q[1], q[2]},
       2, 0, 0, 15, 4, 214, 80, 2, 0, 0, 0},
      {"class 3 kept: second form, J lowered to 0", S(kDark), S(kRef), S(kBright), 1600,
       {q[0], q[1], q[2]}, 3, 0, 0, 15, 0, 214, 0, 3, 0, 0, 0},
      {"class 3 falls back to 1 under the gap rule", S(kDark), S(kRef), S(kBright), 1600,
       {q[0], q[1], q[2]}, 3, 0, 20, 15, 0, 214, 0, 1, 0, 0, 0},
      {"F = 1: K = 16, exclusion at least 224", S(kDark), S(kRefMid), S(kBright), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 16, 5, 224, 50, 0, 0, 0, 0},
      {"F = 1 without a stop: J = 12", S(kDark), S(kRefFlat), S(kBrightLowMid), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 16, 12, 224, 30, 0, 0, 0, 0},
      {"F = 0 without a stop: J = min(K - 1, 12)", S(kDark), S(kRefFlatTop), S(kBrightLowMid),
       1600, {q[0], q[1], q[2]}, 0, 0, 0, 15, 12, 214, 12, 0, 0, 0, 0},
      {"no reference quantile at most L(240): K = 8", S(kDark), Counts({{245, 1600}}), S(kBright),
       1600, {q[0], q[1], q[2]}, 0, 0, 0, 8, 1, 236, 245, 0, 0, 0, 0},
      {"brightest low end above code 64: J = 0", S(kDark), S(kRef), S(kBrightHigh), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 15, 0, 214, 0, 0, 0, 0, 0},
      {"raised dark reference with ratio below 640: J = 0", S(kDark), S(kRefRaised), S(kBright),
       1600, {4096, 600, 256}, 0, 0, 0, 16, 0, 224, 0, 0, 0, 0, 0},
      {"stop where Tb > 4094: J - 1", S(kDark), S(kRef), Counts({{255, 1600}}), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 15, 0, 214, 0, 0, 0, 0, 0},
      {"darkest at most code 8, small frame: boost 2 once", S(kDarkDeep), S(kRef), S(kBright),
       1600, {q[0], q[1], q[2]}, 0, 0, 0, 15, 1, 214, 4, 0, 0, 0, 0},
      {"darkest at most code 8, n above 250000: boost 1", S(kDarkDeep, 320000), S(kRef, 320000),
       S(kBright, 320000), 320000, {q[0], q[1], q[2]}, 0, 0, 0, 15, 1, 214, 20, 0, 1, 0, 0},
      {"boost 1 with a class: exclusion 32 below, shadow from J - 2", S(kDark), S(kRef),
       S(kBright), 1600, {q[0], q[1], q[2]}, 1, 1, 0, 15, 1, 198, 0, 1, 1, 0, 0},
      {"darkest at most code 8 in class 3: boost unchanged", S(kDarkDeep), S(kRef), S(kBright),
       1600, {q[0], q[1], q[2]}, 3, 0, 0, 15, 0, 214, 0, 3, 0, 0, 0},
      {"black darkest frame: highlights only, F = 1", S(kDarkBlack), S(kRef), S(kBright), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 16, 1, 230, 4, 0, 0, 1, 0},
      {"a step only at 14: highlights only", S(kDarkLateStep), S(kRef), S(kBright), 1600,
       {q[0], q[1], q[2]}, 0, 0, 0, 15, 1, 214, 4, 0, 0, 1, 0},
      {"reference of 1500 samples against n = 1600",
       S(kDark), Spread({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}, 100),
       S(kBright), 1600, {q[0], q[1], q[2]}, 0, 0, 0, 16, 5, 224, 50, 0, 0, 0, 0},
      {"reference at bin 0 with one sample at 255: K = 1", S(kDark), Counts({{0, 199}, {255, 1}}),
       S(kBright), 1600, {q[0], q[1], q[2]}, 0, 0, 0, 1, 0, -16, 0, 0, 0, 0, 0},
  };
  for (const RuleRow& r : rows) {
    MappingEngine e;
    for (int i = 0; i < 3; ++i) e->exposureRatioQ10[i] = r.q10[i];
    e->darkSceneClass = r.classIn;
    e->shadowBoost = r.boostIn;
    e->refBrightGapB = r.gapIn;
    FusMappingKnots knots = {-1, -1};
    EXPECT_EQ(fusBuildMappingCurves(e.get(), r.dark.data(), r.bright.data(), r.ref.data(), r.n,
                                    &knots),
              0);
    EXPECT_EQ(knots.upper, r.upper) << r.name;
    EXPECT_EQ(knots.lower, r.lower) << r.name;
    EXPECT_EQ(e->exclusionLevel, r.exclusion) << r.name;
    EXPECT_EQ(e->shadowLevel, r.shadow) << r.name;
    EXPECT_EQ(e->darkSceneClass, r.sceneClass) << r.name;
    EXPECT_EQ(e->shadowBoost, r.boost) << r.name;
    EXPECT_EQ(e->darkHighlightsOnly, r.highlights) << r.name;
    EXPECT_EQ(e->refBrightGapB, r.gapOut) << r.name;
    EXPECT_EQ(e->blendShift, 2) << r.name;
    EXPECT_EQ(e->blendShiftDelta, 0) << r.name;
  }
}

TEST(MappingCurves, ThreeFramesMapTheirQuantilesOntoTheReferenceTargets) {
  MappingEngine e;
  const Hist d = S(kDark), r = S(kRef), b = S(kBright);
  fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), 1600);
  const uint16_t* lin = e->linearLut8;
  // The reference spans 0..255: its targets are its quantiles, the curve the
  // identity (no top clamp here); the last entry repeats the one below.
  for (int i = 0; i < 4095; ++i) ASSERT_EQ(e.curve(1)[size_t(i)], i) << i;
  EXPECT_EQ(e.curve(1)[4095], 4094);
  // Darkest: quantile k lands on the reference's (L(50) -> L(120)); the
  // brightest at four times that scale.
  for (int k = 1; k < 16; ++k) {
    EXPECT_EQ(e.curve(0)[lin[kDark[size_t(k - 1)]]], lin[kRef[size_t(k - 1)]]) << k;
    EXPECT_EQ(e.curve(2)[lin[kBright[size_t(k - 1)]]], 4 * lin[kRef[size_t(k - 1)]]) << k;
  }
  EXPECT_EQ(e.curve(0)[131], 769);
}

TEST(MappingCurves, TwoFramesOverwriteTheReferenceCurveFromTheBrightQuantiles) {
  MappingEngine e;
  e->frameCount = 2;
  e->darkIndex = 0;
  e->refIndex = e->brightIndex = 1;
  const Hist d = S(kDark), r = S(kRef);
  fusBuildMappingCurves(e.get(), d.data(), r.data(), r.data(), 1600);
  const uint16_t* lin = e->linearLut8;
  // Qb[0] = 20 - 4: the curve is 0 below L(16) = 21, then four times the
  // reference targets (its own quantiles).
  EXPECT_EQ(e.curve(1)[21], 0);
  EXPECT_EQ(e.curve(1)[22], (29 / 8) << 2);  // 0 + 1 x (29 - 0) / (29 - 21)
  for (int k = 1; k < 16; ++k) {
    EXPECT_EQ(e.curve(1)[lin[kRef[size_t(k - 1)]]], 4 * lin[kRef[size_t(k - 1)]]) << k;
  }
  EXPECT_EQ(e.curve(1)[4095], e.curve(1)[4094]);
  // With two frames the brightest is the reference: 12 x ratio > 10 x
  // ratio always, so there is no shadow level.
  EXPECT_EQ(e->shadowLevel, 0);
}

TEST(MappingCurves, TopClampsOfTheReferenceCurve) {
  {
    // Class 2 row: Qr[15] = L(252) > L(248), so entries from 3986 on hold
    // entry 3985.
    MappingEngine e;
    const Hist d = S(kDarkLow), r = S(kRefLowTop), b = S(kBrightTop);
    fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), 1600);
    EXPECT_EQ(e.curve(1)[3985], 3985);
    EXPECT_EQ(e.curve(1)[3986], 3985);
    EXPECT_EQ(e.curve(1)[4095], 3985);
  }
  {
    // Missed 16th quantile: i = 15 with Y[15] = L(150) < L(160) and topRef
    // 150: the clamp starts at L(150) = 1249.
    MappingEngine e;
    const Hist d = S(kDark), b = S(kBright);
    const Hist r = Spread({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}, 100);
    fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), 1600);
    EXPECT_EQ(e.curve(1)[1248], 1248);
    EXPECT_EQ(e.curve(1)[1249], 1248);
    EXPECT_EQ(e.curve(1)[4095], 1248);
  }
  {
    // A clamp start of 0 reads entry 0, not entry -1 (the curve is a test
    // vector, so AddressSanitizer would see it): the whole curve is 0.
    MappingEngine e;
    const Hist d = S(kDark), b = S(kBright), r = Counts({{0, 199}, {255, 1}});
    fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), 1600);
    EXPECT_EQ(e.curve(1), std::vector<uint16_t>(4096, 0));
  }
}

TEST(MappingCurves, SmallThumbnailsGiveMonotoneCurves) {
  // 24 x 18 thumbnails of 200 x 150 frames (n = 468) and 50 x 36 of 400 x
  // 300 (n = 1875): samples short of n, not multiples of 16.
  for (auto [w, h] : {std::pair{24, 18}, std::pair{50, 36}}) {
    const uint32_t n = uint32_t(w * 8 * h * 8 / 64);
    Hist d(256, 0), r(256, 0), b(256, 0);
    for (int i = 0; i < w * h; ++i) {
      d[size_t(i * 97 % 120)]++;
      r[size_t(40 + i * 31 % 180)]++;
      b[size_t(90 + i * 13 % 166)]++;
    }
    MappingEngine e;
    fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), n);
    for (int f = 0; f < 3; ++f) {
      const uint32_t top = f == 2 ? 4 * 4095 : 4095;
      for (int i = 1; i < 4096; ++i) {
        ASSERT_GE(e.curve(f)[size_t(i)], e.curve(f)[size_t(i - 1)]) << w << " " << f << " " << i;
      }
      EXPECT_LE(e.curve(f)[4095], top);
      EXPECT_GT(e.curve(f)[4095], 0);
    }
  }
}

TEST(MappingState, ClassAndBoostCarryOverToTheNextCall) {
  MappingEngine e;
  const Hist d = S(kDark), r = S(kRef), b = S(kBright);
  // A fresh engine on a bright scene: J = 4, shadow level 80.
  fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), 1600);
  EXPECT_EQ(e->shadowLevel, 80);
  // A dark scene sets class 3 ...
  const Hist dl = S(kDarkLow), rl = S(kRefLow), bl = S(kBrightLow);
  fusBuildMappingCurves(e.get(), dl.data(), bl.data(), rl.data(), 1600);
  EXPECT_EQ(e->darkSceneClass, 3);
  // ... which the same bright scene then keeps, with the second knot form
  // and J lowered: shadow level 0.
  fusBuildMappingCurves(e.get(), d.data(), b.data(), r.data(), 1600);
  EXPECT_EQ(e->darkSceneClass, 3);
  EXPECT_EQ(e->shadowLevel, 0);

  // A very dark darkest frame on a large frame sets boost 1; with class 1
  // the same frames then give an exclusion 32 lower on the next call.
  MappingEngine f;
  f->darkSceneClass = 1;
  const Hist dd = S(kDarkDeep, 320000), rr = S(kRef, 320000), bb = S(kBright, 320000);
  fusBuildMappingCurves(f.get(), dd.data(), bb.data(), rr.data(), 320000);
  EXPECT_EQ(f->shadowBoost, 1);
  const int32_t first = f->exclusionLevel;
  // The darkest frame is no longer very dark: the boost stays.
  const Hist dn = S(kDark, 320000);
  fusBuildMappingCurves(f.get(), dn.data(), bb.data(), rr.data(), 320000);
  EXPECT_EQ(f->shadowBoost, 1);
  EXPECT_EQ(first, 230 - 32);
  EXPECT_EQ(f->exclusionLevel, 230 - 32);
  MappingEngine fresh;
  fresh->darkSceneClass = 1;
  fusBuildMappingCurves(fresh.get(), dn.data(), bb.data(), rr.data(), 320000);
  EXPECT_EQ(fresh->exclusionLevel, 230 - 16);
}

}  // namespace
