// The two-frame ghost stage: block classes, dark cells, the decision rules,
// exposure masks, whole stages on crafted scenes (with the face task on its
// thread beside them), the edge blend, failures and hashes.
#include "altengine/ghost_stage_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "altengine/edge_blend.h"
#include "altengine/face_task_pair.h"
#include "altengine/ghost_candidates.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/test_image.h"
#include "pair_fixture.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::At;
using vtrtest::FillPlane;
using vtrtest::PairCall;
using vtrtest::ScopedFaceStubs;
using vtrtest::TestImage;
using vtrtest::TestPool;
using Cells = std::vector<uint8_t>;

// ---- Block classes, dark cells, rules, exposure masks ----

// The centre cell (2, 2) of 5 x 5 maps: r and o there, their right
// neighbours r + dr and o + dO (the others equal to the centre).
TEST(AltPairBlockClasses, SaturationAndStructure) {
  struct Case {
    int32_t r, o, dr, dO;
    uint8_t hi, clip;
  };
  const Case cases[] = {
      {225, 224, 0, 0, 255, 255},  // saturated R over unsaturated A: clipped
      {225, 225, 0, 0, 255, 0},    // both saturated
      {250, 0, 90, 90, 255, 255},  // saturation decides before structure
      {224, 0, 0, 0, 0, 0},        // no structure anywhere
      {224, 0, 3, 4, 0, 0},        // gO 4 against (3 x 3) >> 1 = 4
      {224, 0, 3, 5, 255, 0},      // gO 5 above it
      {100, 100, 0, 1, 255, 0},    // any structure of A where R has none
      {100, 100, -10, 14, 0, 0},   // signed values: gR 10, gO 14 < 15
      {100, 100, -10, 16, 255, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> r(25, uint16_t(c.r)), o(25, uint16_t(c.o));
    r[2 * 5 + 3] = uint16_t(c.r + c.dr);
    o[2 * 5 + 3] = uint16_t(c.o + c.dO);
    Cells hi(25, 0), clip(25, 0);
    altPairBlockClasses(r.data(), o.data(), 5, 5, hi.data(), clip.data());
    EXPECT_EQ(hi[2 * 5 + 2], c.hi) << c.r << " " << c.o << " " << c.dr << " " << c.dO;
    EXPECT_EQ(clip[2 * 5 + 2], c.clip) << c.r << " " << c.o;
    EXPECT_EQ(hi[0], 0);  // border cells are not classified
  }
}

// Dark cells (A below 32) in components of n / 300 cells stay, one cell
// less goes: n = 30 x 20 = 600, n / 300 = 2.
TEST(AltPairDarkCells, ComponentsBelowNOver300Go) {
  TestPool pool(size_t(1) << 20);
  const int32_t bw = 30, bh = 20;
  std::vector<uint16_t> map(size_t(bw) * bh, 100);
  map[3 * bw + 3] = 31;  // one cell: goes
  map[3 * bw + 10] = 0;  // two cells: stay
  map[4 * bw + 11] = 5;  // (corner neighbours)
  map[10 * bw + 20] = 32;  // not dark
  map[15 * bw + 5] = uint16_t(-3);  // signed: dark, but alone
  Cells dark(size_t(bw) * bh, 77);
  ASSERT_EQ(altPairDarkCells(pool.mem(), map.data(), bw, bh, dark.data()), HDR_OK);
  for (int32_t i = 0; i < bw * bh; ++i) {
    const bool kept = i == 3 * bw + 10 || i == 4 * bw + 11;
    ASSERT_EQ(dark[size_t(i)], kept ? 255 : 0) << i;
  }
  vtrtest::ForEachAllocFailureIn(
      pool, [&] { return altPairDarkCells(pool.mem(), map.data(), bw, bh, dark.data()); },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
      });
}

// Each rule at its boundary, n = 3000 cells: n / 300 = 10, n / 8 = 375.
TEST(AltPairGhostRule, EachRuleAtItsBoundary) {
  struct Case {
    int32_t a, cH, cD, cS, cF, sat, rule;
  };
  const Case cases[] = {
      {40, 40, 9, 9, 9, 0, 1},    // wholly in highlight cells
      {9, 1, 0, 9, 0, 0, 2},      // small, touching highlights, no dark cell
      {10, 1, 0, 9, 0, 0, 4},     // n / 300 is not small
      {9, 1, 1, 9, 0, 0, 4},      // a dark cell
      {9, 0, 0, 9, 0, 0, 7},      // no highlight cell
      {100, 5, 9, 2, 9, 0, 3},    // at most two saturated cells: moving
      {100, 5, 9, 3, 9, 0, 8},    // three: on through the rules
      {100, 5, 4, 3, 0, 0, 4},    // four dark cells
      {100, 5, 5, 3, 0, 0, 8},    // five
      {100, 5, 4, 3, 1, 0, 8},    // a face cell
      {100, 5, 11, 3, 0, 376, 5},  // many saturated cells, cD < a / 8 = 12
      {100, 5, 11, 3, 0, 375, 8},  // exactly n / 8
      {100, 5, 12, 3, 0, 376, 8},
      {100, 33, 5, 3, 0, 0, 6},   // cH above 32, cD < a / 16 = 6
      {100, 32, 5, 3, 0, 0, 8},
      {100, 33, 6, 3, 0, 0, 8},
      {23, 0, 0, 3, 1, 0, 7},     // 128 x 23 < 3000, one face cell
      {23, 0, 0, 3, 2, 0, 8},     // two face cells
      {24, 0, 0, 3, 0, 0, 8},     // 128 x 24 >= 3000
      {23, 0, 1, 3, 0, 0, 8},     // cD above a / 64 = 0
  };
  for (const Case& c : cases) {
    const int32_t rule = altPairGhostRule(c.a, c.cH, c.cD, c.cS, c.cF, c.sat, 3000);
    EXPECT_EQ(rule, c.rule) << "a " << c.a << " cH " << c.cH << " cD " << c.cD << " cS " << c.cS
                            << " cF " << c.cF << " sat " << c.sat;
    EXPECT_EQ(altPairRuleKeeps(rule), c.rule == 3 || c.rule == 8);
  }
}

// s = Y + (|U - 128| + |V - 128|) / 2: 224 is not high, 225 is (also
// through the chroma term); peaks above 248 are kept only within the
// dilated highlights; the opening takes lone pixels and the corners of the
// highlight blocks.
TEST(AltPairExposureMasks, LevelsPeaksAndOpening) {
  TestPool pool(size_t(1) << 20);
  const int32_t w = 40, h = 20;
  TestImage ref(pool.mem(), w, h, IMG_FMT_YUV444P), high(pool.mem(), w, h, IMG_FMT_GRAY8),
      peak(pool.mem(), w, h, IMG_FMT_GRAY8), t(pool.mem(), w, h, IMG_FMT_GRAY8);
  ref.fill(0, [](int32_t x, int32_t y) {
    if (x >= 4 && x < 12 && y >= 4 && y < 12) return x == 8 && y == 8 ? 249 : 225;  // block, peak
    if (x >= 16 && x < 24 && y >= 4 && y < 12) return 224;  // just below
    if (x == 30 && y == 8) return 255;                      // a lone peak
    return 100;
  });
  ref.fill(1, [](int32_t x, int32_t) { return x >= 16 && x < 24 ? 130 : 128; });
  ref.fill(2, [](int32_t, int32_t) { return 128; });
  high.fill(0, [](int32_t, int32_t) { return 77; });
  peak.fill(0, [](int32_t, int32_t) { return 77; });
  altRefExposureMasks(ref.get(), high.get(), peak.get(), nullptr, 0, t.get());
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Two blocks, x 4..11 and 16..23 (224 + 1 there), rows 4..11.
      const bool corner = (x == 4 || x == 11 || x == 16 || x == 23) && (y == 4 || y == 11);
      const bool inHigh =
          ((x >= 4 && x < 12) || (x >= 16 && x < 24)) && y >= 4 && y < 12 && !corner;
      ASSERT_EQ(high.at(0, x, y), inHigh ? 255 : 0) << x << "," << y;
      // The peaks grown by 4, within the highlights grown by 1.
      const int32_t d = std::abs(x - 8) + std::abs(y - 8);
      const bool inPeak = (d <= 4 && x >= 3 && x <= 12 && y >= 3 && y <= 12) ||
                          std::abs(x - 30) + std::abs(y - 8) <= 1;
      ASSERT_EQ(peak.at(0, x, y), inPeak ? 255 : 0) << x << "," << y;
    }
  }
}

// ---- Whole stages ----

// Runs the stage on the call's images, measuring the block maps first as
// the driver does.
int32_t RunStage(PairCall& c) {
  c.MeasureFrames();
  return altGhostStagePair(c.mem(), c.e());
}

// Copies all planes of src into dst (same size and format).
void CopyImage(const PlanarImage* src, PlanarImage* dst) {
  for (int p = 0; p < 3; ++p) {
    FillPlane(dst, p, [&](int32_t x, int32_t y) { return At(src, p, x, y); });
  }
}

// The blend masks again from the stage's outputs: refHigh is where
// blendMasks[R] is 0; then the guided filter, the ghost clearing and either
// the second filter or the damping by the difference map. blendMasks[A]
// must match byte for byte.
void ExpectBlendFromOutputs(PairCall& c) {
  AltEngine* e = c.e();
  const int32_t w = c.w(), h = c.h();
  const PlanarImage* R = e->blendMasks[1];
  const PlanarImage* ghost = e->darkGhostMask;
  TestImage g(c.mem(), w, h, IMG_FMT_GRAY8), out(c.mem(), w, h, IMG_FMT_GRAY8);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      ASSERT_TRUE(At(R, 0, x, y) == 0 || At(R, 0, x, y) == 255) << x << "," << y;
      g.at(0, x, y) = At(R, 0, x, y) == 0 ? 255 : 0;
    }
  }
  ASSERT_EQ(fltGuided(c.mem(), c.A(), g.get(), 4, nullptr, out.get(), 2.0), HDR_OK);
  out.fill(0, [&](int32_t x, int32_t y) {
    return At(R, 0, x, y) == 255 && At(ghost, 0, x, y) != 0 ? 0 : out.at(0, x, y);
  });
  if (e->ghostOverSaturation == 1 && e->ghostOverHighlight == 0) {
    TestImage ab(c.mem(), w, h, IMG_FMT_GRAY8), bb(c.mem(), w, h, IMG_FMT_GRAY8),
        db(c.mem(), w, h, IMG_FMT_GRAY8);
    ab.fill(0, [&](int32_t x, int32_t y) { return out.at(0, x, y); });
    bb.fill(0, [&](int32_t x, int32_t y) { return At(ghost, 0, x, y); });
    db.fill(0, [&](int32_t x, int32_t y) { return At(e->darkDiffMap, 0, x, y); });
    fltBoxMeanU8(c.mem(), ab.get()->plane[0], w, h, ab.get()->pitch[0], 8, 1);
    fltBoxMeanU8(c.mem(), bb.get()->plane[0], w, h, bb.get()->pitch[0], 8, 1);
    fltBoxMeanU8(c.mem(), db.get()->plane[0], w, h, db.get()->pitch[0], 2, 2);
    fltBoxMeanU8(c.mem(), db.get()->plane[0], w, h, db.get()->pitch[0], 4, 1);
    out.fill(0, [&](int32_t x, int32_t y) {
      const int32_t v = ab.at(0, x, y) - 8 * db.at(0, x, y);
      return ab.at(0, x, y) != 0 && bb.at(0, x, y) != 0 ? uint8_t(v > 0 ? v : 0) : out.at(0, x, y);
    });
  } else {
    g.fill(0, [&](int32_t x, int32_t y) { return out.at(0, x, y); });
    ASSERT_EQ(fltGuided(c.mem(), c.A(), g.get(), 4, nullptr, out.get(), 2.0), HDR_OK);
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      ASSERT_EQ(At(e->blendMasks[0], 0, x, y), out.at(0, x, y)) << x << "," << y;
    }
  }
}

int64_t CountSet(const PlanarImage* m) {
  int64_t n = 0;
  for (int32_t y = 0; y < m->height; ++y) {
    for (int32_t x = 0; x < m->width; ++x) n += At(m, 0, x, y) != 0;
  }
  return n;
}

// A w x h set of pixels (1 or 0) and its city-block erosion and dilation
// by their definitions (the image border counts as unset).
using Set = std::vector<uint8_t>;

Set Morph(const Set& m, int32_t w, int32_t h, int32_t r, bool erode) {
  Set out(m.size(), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      bool any = false, all = true;
      for (int32_t dy = -r; dy <= r; ++dy) {
        for (int32_t dx = -r + std::abs(dy); dx <= r - std::abs(dy); ++dx) {
          const int32_t xx = x + dx, yy = y + dy;
          const bool v = xx >= 0 && yy >= 0 && xx < w && yy < h && m[size_t(yy) * w + xx];
          any = any || v;
          all = all && v;
        }
      }
      out[size_t(y) * w + x] = erode ? all : any;
    }
  }
  return out;
}

Set Open1(const Set& m, int32_t w, int32_t h) {
  return Morph(Morph(m, w, h, 1, true), w, h, 1, false);
}

// No motion (A's matched copy equals R) and a bright region of R, luma 230
// over x 16..79, y 16..47. refHigh is that region opened by 1, without A's
// dark pixels (opened by 1). Identical frames give the cut no edges, so
// every pixel that is not a sink seed lies on the source side: refHigh
// becomes that region grown by 8, again without A's dark pixels, and
// blendMasks[R] its exact complement. A's pixels count as dark below 32,
// and below 64 where pairMaskA exceeds 128 (here left of column 48).
TEST(AltGhostStagePair, BrightRegionAndTheDarkLimit) {
  struct Case {
    uint8_t aLuma;  // A's own luma in the region
    bool faceLeft;  // pairMaskA 200 left of column 48
    bool anyHigh;
  };
  const Case cases[] = {{120, false, true}, {50, false, true}, {32, false, true},
                        {31, false, false}, {50, true, true},  {63, true, true},
                        {64, true, true}};
  for (const Case& k : cases) {
    PairCall c(96, 64);
    AltEngine* e = c.e();
    const int32_t w = c.w(), h = c.h();
    auto inRegion = [](int32_t x, int32_t y) { return x >= 16 && x < 80 && y >= 16 && y < 48; };
    FillPlane(c.R(), 0, [&](int32_t x, int32_t y) { return inRegion(x, y) ? 230 : 100; });
    CopyImage(c.R(), c.matchedA());
    FillPlane(c.A(), 0, [&](int32_t x, int32_t y) { return inRegion(x, y) ? k.aLuma : 120; });
    FillPlane(e->pairMaskA, 0, [&](int32_t x, int32_t) { return k.faceLeft && x < 48 ? 200 : 0; });
    ASSERT_EQ(RunStage(c), HDR_OK);
    Set region(size_t(w) * h), dark(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        region[size_t(y) * w + x] = inRegion(x, y);
        const int32_t limit = k.faceLeft && x < 48 ? 64 : 32;
        dark[size_t(y) * w + x] = At(c.A(), 0, x, y) < limit;
      }
    }
    Set high = Open1(region, w, h);
    const Set darkOpen = Open1(dark, w, h);
    for (size_t i = 0; i < high.size(); ++i) high[i] = high[i] && !darkOpen[i];
    high = Morph(high, w, h, 8, false);
    int64_t highCount = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const bool inHigh = high[size_t(y) * w + x] && !darkOpen[size_t(y) * w + x];
        highCount += inHigh;
        ASSERT_EQ(At(e->blendMasks[1], 0, x, y), inHigh ? 0 : 255)
            << int(k.aLuma) << " " << k.faceLeft << " at " << x << "," << y;
        ASSERT_EQ(At(e->darkDiffMap, 0, x, y), 0);
      }
    }
    EXPECT_EQ(highCount > 0, k.anyHigh) << int(k.aLuma);
    EXPECT_EQ(CountSet(e->darkUseMask) + CountSet(e->darkGhostMask), 0);
    EXPECT_EQ(CountSet(e->darkUseSoft) + CountSet(e->ghostSoft), 0);
    EXPECT_EQ(e->ghostOverSaturation, 0);
    EXPECT_EQ(e->ghostOverHighlight, 0);
    ExpectBlendFromOutputs(c);
  }
}

// A moving object: A's matched copy holds luma 200 over x 24..71, y
// 12..51, where R holds 100, with a saturated patch of R (255) over x
// 40..55, y 24..39 inside it.
struct MovingScene {
  uint8_t aPatch;       // A's own luma in the patch: 150 leaves it clipped
  bool facesOnObject;   // pairMaskB over x 28..35, y 16..23
  bool saturatedPatch;  // without it R is 100 everywhere
};

void BuildMoving(PairCall& c, const MovingScene& s) {
  AltEngine* e = c.e();
  auto inObject = [](int32_t x, int32_t y) { return x >= 24 && x < 72 && y >= 12 && y < 52; };
  auto inPatch = [&](int32_t x, int32_t y) {
    return s.saturatedPatch && x >= 40 && x < 56 && y >= 24 && y < 40;
  };
  FillPlane(c.R(), 0, [&](int32_t x, int32_t y) { return inPatch(x, y) ? 255 : 100; });
  FillPlane(c.matchedA(), 0, [&](int32_t x, int32_t y) { return inObject(x, y) ? 200 : 100; });
  FillPlane(c.A(), 0, [&](int32_t x, int32_t y) { return inPatch(x, y) ? s.aPatch : 100; });
  FillPlane(e->pairMaskB, 0, [&](int32_t x, int32_t y) {
    return s.facesOnObject && x >= 28 && x < 36 && y >= 16 && y < 24 ? 255 : 0;
  });
}

// The decisions on the object: with face cells it stays a moving object
// over saturated cells (rule 8), and still reaching clipped highlight cells
// after the erosion by 4 it takes their component (second guided filter);
// without faces it is an exposure difference (rule 4); over saturated cells
// that are not clipped it is kept without taking a highlight (the damped
// branch); without saturated cells it is kept by rule 3.
TEST(AltGhostStagePair, DecisionsOnAMovingObject) {
  struct Case {
    const char* name;
    MovingScene scene;
    int32_t overSaturation, overHighlight;
    bool ghost, use;
  };
  const Case cases[] = {
      {"faces, clipped patch", {150, true, true}, 1, 1, true, false},
      {"no faces, clipped patch", {150, false, true}, 0, 0, false, true},
      {"saturated in both frames", {255, false, true}, 1, 0, true, false},
      {"no saturated cell", {100, false, false}, 0, 0, true, false},
  };
  for (const Case& k : cases) {
    PairCall c(96, 64);
    AltEngine* e = c.e();
    BuildMoving(c, k.scene);
    ASSERT_EQ(RunStage(c), HDR_OK) << k.name;
    EXPECT_EQ(e->ghostOverSaturation, k.overSaturation) << k.name;
    EXPECT_EQ(e->ghostOverHighlight, k.overHighlight) << k.name;
    EXPECT_EQ(CountSet(e->darkGhostMask) > 0, k.ghost) << k.name;
    EXPECT_EQ(CountSet(e->darkUseMask) > 0, k.use) << k.name;
    EXPECT_EQ(CountSet(e->ghostSoft) > 0, k.ghost) << k.name;
    EXPECT_EQ(CountSet(e->darkUseSoft) > 0, k.use) << k.name;
    // The object's centre differs; the difference map holds it.
    EXPECT_GT(At(e->darkDiffMap, 0, 30, 45), 40) << k.name;
    ExpectBlendFromOutputs(c);
  }
}

// ---- The face task beside the stage ----

std::atomic<int64_t> gTaskFailAt{0};     // the task's failing allocation (0: none)
std::atomic<int64_t> gTaskAllocs{0};     // allocations the task made
std::atomic<int64_t> gTaskLiveAtEnd{-1};  // blocks left in its manager

void* WatchedTask(void* arg) {
  const FaceTaskPair* t = static_cast<const FaceTaskPair*>(arg);
  altFaceTaskPairThread(arg);
  gTaskAllocs = CvxTestAllocCountIn(t->memory);
  gTaskLiveAtEnd = CvxTestLiveBlocks(t->memory);
  return nullptr;
}

ThreadHandle WatchingStarter(ThreadFn, void* arg) {
  CvxTestFailNthAllocIn(static_cast<FaceTaskPair*>(arg)->memory, gTaskFailAt);
  return thrCreate(WatchedTask, arg);
}

ThreadHandle RefusingStarter(ThreadFn, void*) { return 0; }

class ScopedStarter {
 public:
  explicit ScopedStarter(AltThreadStarter s) {
    gTaskFailAt = 0;
    gTaskAllocs = 0;
    gTaskLiveAtEnd = -1;
    altFaceTaskStarter = s;
  }
  ~ScopedStarter() { altFaceTaskStarter = thrCreate; }
  ScopedStarter(const ScopedStarter&) = delete;
  ScopedStarter& operator=(const ScopedStarter&) = delete;
};

bool TaskFieldsClear(const AltEngine* e) {
  return e->faceTask == nullptr && e->faceThread == 0 && e->faceEvent == nullptr &&
         e->faceBlock == nullptr;
}

// Starts the face task on cleared face masks, as the driver does.
int32_t StartTask(PairCall& c) {
  FillPlane(c.e()->pairMaskA, 0, 0);
  FillPlane(c.e()->pairMaskB, 0, 0);
  return altStartFaceTaskPair(c.mem(), c.e());
}

// The caller's face over the object: the task's box covers face cells, so
// the object is kept (rule 8) as with faces given directly.
TEST(AltGhostStagePair, JoinsAndReleasesTheFaceTask) {
  ScopedFaceStubs stubs;
  ScopedStarter starter(WatchingStarter);
  PairCall c(96, 64);
  AltEngine* e = c.e();
  const int64_t live = c.pool().live();
  BuildMoving(c, {150, false, true});
  stubs->pattern = FaceRect{28, 16, 35, 23};
  std::vector<FaceRect> rects{{14, 8, 17, 11}};  // (28, 16)-(34, 22) at scale 4
  std::vector<int32_t> values{0};
  FaceDetectResult faces{rects.data(), 1, values.data()};
  e->params.faces = &faces;
  ASSERT_EQ(StartTask(c), HDR_OK);
  EXPECT_NE(e->faceThread, 0u);
  ASSERT_EQ(RunStage(c), HDR_OK);
  EXPECT_TRUE(TaskFieldsClear(e));
  EXPECT_EQ(gTaskLiveAtEnd, 0);
  EXPECT_EQ(e->faceCount, 1);
  EXPECT_EQ(e->ghostOverSaturation, 1);
  EXPECT_EQ(e->ghostOverHighlight, 1);
  EXPECT_EQ(c.pool().live(), live);
  // Released twice: nothing happens.
  altReleaseFaceTaskPair(c.mem(), e);
  EXPECT_EQ(c.pool().live(), live);
}

// Every failed allocation of the stage on the engine's manager, while the
// task works in its own: 4, and once the task is released no block is left.
// A failure before the join leaves the task to the caller's release.
TEST(AltGhostStagePair, EveryFailedAllocationOfTheStage) {
  ScopedFaceStubs stubs;
  stubs->pattern = FaceRect{24, 12, 40, 30};
  stubs->boxes = {{24, 12, 40, 30}};
  stubs->codes = {1};
  PairCall c(96, 64);
  BuildMoving(c, {255, false, true});
  const int64_t live = c.pool().live();
  int32_t leftRunning = 0, joined = 0;
  for (int64_t n = 1;; ++n) {
    ASSERT_EQ(StartTask(c), HDR_OK);
    c.MeasureFrames();
    const int64_t before = CvxTestAllocCountIn(c.mem());
    int32_t rc;
    {
      vtrtest::FailNthAllocIn fail(c.mem(), n);
      rc = altGhostStagePair(c.mem(), c.e());
    }
    const int64_t made = CvxTestAllocCountIn(c.mem()) - before;
    if (made >= n && TaskFieldsClear(c.e())) ++joined;
    if (made >= n && !TaskFieldsClear(c.e())) ++leftRunning;
    altReleaseFaceTaskPair(c.mem(), c.e());
    EXPECT_EQ(c.pool().live(), live) << "allocation " << n;
    if (made < n) {
      EXPECT_EQ(rc, HDR_OK);
      break;
    }
    EXPECT_EQ(rc, HDR_ERR_NOMEM) << "allocation " << n;
  }
  EXPECT_GT(leftRunning, 0);
  EXPECT_GT(joined, 0);
}

// Every failed allocation of the task in its own manager: the stage gives 0
// each time; the task leaves its states (no faces, or the boxes) and no
// block in its manager.
TEST(AltGhostStagePair, EveryFailedAllocationOfTheTask) {
  ScopedFaceStubs stubs;
  stubs->pattern = FaceRect{24, 12, 40, 30};
  stubs->boxes = {{24, 12, 40, 30}};
  stubs->codes = {1};
  ScopedStarter starter(WatchingStarter);
  PairCall c(96, 64);
  BuildMoving(c, {150, false, true});
  const int64_t live = c.pool().live();
  for (int64_t n = 1;; ++n) {
    gTaskFailAt = n;
    ASSERT_EQ(StartTask(c), HDR_OK);
    ASSERT_EQ(RunStage(c), HDR_OK) << "allocation " << n;
    EXPECT_EQ(gTaskLiveAtEnd, 0) << n;
    EXPECT_EQ(c.pool().live(), live) << n;
    EXPECT_EQ(c.e()->faceCount, n <= 2 ? 0 : 1) << n;
    EXPECT_EQ(CountSet(c.e()->pairMaskB) > 0, n > 2) << n;
    if (n <= 4) {
      EXPECT_EQ(CountSet(c.e()->pairMaskA), 0) << n;
    }
    if (gTaskAllocs < n) break;
  }
}

TEST(AltStartFaceTaskPair, FailuresLeaveNothing) {
  ScopedFaceStubs stubs;
  PairCall c(32, 24);
  AltEngine* e = c.e();
  const int64_t live = c.pool().live();
  {
    ScopedStarter refuse(RefusingStarter);
    EXPECT_EQ(StartTask(c), HDR_ERR_THREAD);
    EXPECT_TRUE(TaskFieldsClear(e));
    EXPECT_EQ(c.pool().live(), live);
  }
  {
    // A manager that cannot be made is no memory, not the heap.
    vtrtest::FailNthMgrCreate fail(1);
    EXPECT_EQ(StartTask(c), HDR_ERR_NOMEM);
    EXPECT_TRUE(TaskFieldsClear(e));
    EXPECT_EQ(c.pool().live(), live);
  }
  {
    // The event comes from the heap: a missing one is a thread failure.
    vtrtest::HeapLeakCheck heap;
    vtrtest::FailNthAllocIn fail(nullptr, 1);
    EXPECT_EQ(StartTask(c), HDR_ERR_THREAD);
    EXPECT_TRUE(TaskFieldsClear(e));
    EXPECT_EQ(c.pool().live(), live);
  }
  // Each allocation of the engine's manager: the record, the block and the
  // five images, two blocks each (the task's own manager is counted apart).
  int64_t n = 1;
  for (;; ++n) {
    const int64_t before = CvxTestAllocCountIn(c.mem());
    int32_t rc;
    {
      vtrtest::FailNthAllocIn fail(c.mem(), n);
      rc = StartTask(c);
    }
    const int64_t made = CvxTestAllocCountIn(c.mem()) - before;
    altReleaseFaceTaskPair(c.mem(), e);
    EXPECT_TRUE(TaskFieldsClear(e));
    EXPECT_EQ(c.pool().live(), live) << n;
    if (made < n) {
      EXPECT_EQ(rc, HDR_OK);
      break;
    }
    EXPECT_EQ(rc, HDR_ERR_NOMEM) << n;
  }
  EXPECT_EQ(n, 13);
}

// Small work images, down to 4 x 4, with the task beside: the address
// sanitizer watches every plane.
TEST(AltGhostStagePair, SmallWorkImages) {
  ScopedFaceStubs stubs;
  stubs->pattern = FaceRect{1, 1, 2, 2};
  for (auto [w, h] : {std::pair{4, 4}, {6, 4}, {4, 6}, {8, 8}, {12, 10}, {22, 14}}) {
    PairCall c(w, h);
    AltEngine* e = c.e();
    vtrtest::Rng rng(uint32_t(w * 100 + h));
    FillPlane(c.R(), 0, [&](int32_t, int32_t) { return uint8_t(rng.below(256)); });
    FillPlane(c.matchedA(), 0, [&](int32_t, int32_t) { return uint8_t(rng.below(256)); });
    FillPlane(c.A(), 0, [&](int32_t, int32_t) { return uint8_t(rng.below(256)); });
    std::vector<FaceRect> rects{{0, 0, 1, 1}};
    std::vector<int32_t> values{1};
    FaceDetectResult faces{rects.data(), 1, values.data()};
    e->params.faces = &faces;
    ASSERT_EQ(StartTask(c), HDR_OK);
    EXPECT_EQ(RunStage(c), HDR_OK) << w << " x " << h;
    EXPECT_TRUE(TaskFieldsClear(e));
  }
}

// A face (a skin-coloured ellipse in both frames, its box from the caller),
// an exposure difference over a clipped patch and a moving object, with the
// real mask engine: the hash of every output plane is the same on every
// target.
TEST(AltGhostStagePair, OutputHashesAreTheSameOnEveryTarget) {
  ScopedFaceStubs stubs;
  stubs->realMaskEngine = true;
  PairCall c(160, 96);
  AltEngine* e = c.e();
  vtrtest::Rng rng(31);
  auto inFace = [](int32_t x, int32_t y) {
    const double u = (x + 0.5 - 40) / 18, v = (y + 0.5 - 48) / 24;
    return u * u + v * v <= 1.0;
  };
  auto inObject = [](int32_t x, int32_t y) {
    return (x >= 96 && x < 144 && y >= 8 && y < 56) || (x >= 60 && x < 80 && y >= 72 && y < 92);
  };
  auto inPatch = [](int32_t x, int32_t y) { return x >= 112 && x < 128 && y >= 24 && y < 40; };
  for (int32_t y = 0; y < c.h(); ++y) {
    for (int32_t x = 0; x < c.w(); ++x) {
      const int32_t n = int32_t(rng.below(9)) - 4;
      const int32_t luma = (inFace(x, y) ? 160 : 90) + n;
      const uint8_t u = uint8_t(inFace(x, y) ? 110 : 150), v = uint8_t(inFace(x, y) ? 155 : 95);
      for (PlanarImage* img : {c.R(), c.A(), c.matchedA()}) {
        img->plane[1][int64_t(y) * img->pitch[1] + x] = u;
        img->plane[2][int64_t(y) * img->pitch[2] + x] = v;
      }
      c.R()->plane[0][int64_t(y) * c.R()->pitch[0] + x] = uint8_t(inPatch(x, y) ? 255 : luma);
      c.matchedA()->plane[0][int64_t(y) * c.matchedA()->pitch[0] + x] =
          uint8_t(inObject(x, y) ? 210 : luma);
      c.A()->plane[0][int64_t(y) * c.A()->pitch[0] + x] = uint8_t(inPatch(x, y) ? 150 : luma / 2);
    }
  }
  std::vector<FaceRect> rects{{10, 6, 29, 36}};  // (20, 12)-(58, 72) at scale 4
  std::vector<int32_t> values{0};
  FaceDetectResult faces{rects.data(), 1, values.data()};
  e->params.faces = &faces;
  ASSERT_EQ(StartTask(c), HDR_OK);
  ASSERT_EQ(RunStage(c), HDR_OK);
  EXPECT_EQ(e->faceCount, 1);
  const PlanarImage* planes[] = {e->darkDiffMap, e->darkUseMask, e->darkGhostMask,
                                 e->darkUseSoft, e->ghostSoft,   e->blendMasks[0],
                                 e->blendMasks[1], e->pairMaskA, e->pairMaskB};
  uint32_t hash = 2166136261u;
  for (const PlanarImage* p : planes) {
    EXPECT_GT(CountSet(p), 0);
    hash = vtrtest::HashPlane(p, hash);
  }
  const uint8_t flags[2] = {uint8_t(e->ghostOverSaturation), uint8_t(e->ghostOverHighlight)};
  hash = vtrtest::HashRows(flags, 2, 2, 1, hash);
  EXPECT_EQ(hash, 4180450902u);
}

// ---- Edge blend ----

// A vertical step of 0 to 200 at column 16 and a source of 128: the two
// step columns give E 200, smoothed (7 x 7 box, twice the mean) to 114
// within 3 columns of both and 57 one column beyond.
TEST(AltEdgeBlend, FlatPlanesStayAndEdgesTakeTheSource) {
  TestPool pool(size_t(1) << 20);
  TestImage P(pool.mem(), 32, 8, IMG_FMT_GRAY8), S(pool.mem(), 32, 8, IMG_FMT_GRAY8);
  S.fill(0, [](int32_t, int32_t) { return 128; });
  uint8_t* source = S.get()->plane[0];
  P.fill(0, [](int32_t, int32_t) { return 90; });
  ASSERT_EQ(altEdgeBlend(pool.mem(), P.get(), &source), HDR_OK);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(P.at(0, x, y), 90);
  }
  P.fill(0, [](int32_t x, int32_t) { return x < 16 ? 0 : 200; });
  ASSERT_EQ(altEdgeBlend(pool.mem(), P.get(), &source), HDR_OK);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      int32_t want = x < 16 ? 0 : 200;
      if (x >= 13 && x <= 18) want = 128;       // e = 64: the source
      if (x == 12) want = (57 * 128 + 32) >> 6;  // 114
      if (x == 19) want = (7 * 200 + 57 * 128 + 32) >> 6;  // 136
      ASSERT_EQ(P.at(0, x, y), want) << x << "," << y;
    }
  }
}

// A horizontal step at row 4: the fourth term compares the rows above and
// below, so row 4 gets 255 (not 200) and three rows below it the smoothed
// response still reaches 64.
TEST(AltEdgeBlend, FourthTermComparesUpperWithLower) {
  TestPool pool(size_t(1) << 20);
  TestImage P(pool.mem(), 8, 12, IMG_FMT_GRAY8), S(pool.mem(), 8, 12, IMG_FMT_GRAY8);
  S.fill(0, [](int32_t, int32_t) { return 128; });
  uint8_t* source = S.get()->plane[0];
  P.fill(0, [](int32_t, int32_t y) { return y < 4 ? 0 : 200; });
  ASSERT_EQ(altEdgeBlend(pool.mem(), P.get(), &source), HDR_OK);
  EXPECT_EQ(P.at(0, 3, 7), 128);   // only row 4 in the window: 7 x 255 gives 73
  EXPECT_EQ(P.at(0, 3, 0), 114);   // only row 3: 7 x 200 gives 57
  EXPECT_EQ(P.at(0, 3, 8), 200);
}

TEST(AltEdgeBlend, FailedAllocationsLeaveTheTarget) {
  TestPool pool(size_t(1) << 20);
  TestImage P(pool.mem(), 20, 10, IMG_FMT_GRAY8), S(pool.mem(), 20, 10, IMG_FMT_GRAY8);
  S.fill(0, [](int32_t, int32_t) { return 128; });
  uint8_t* source = S.get()->plane[0];
  P.fill(0, [](int32_t x, int32_t) { return x < 10 ? 0 : 200; });
  vtrtest::ForEachAllocFailureIn(
      pool, [&] { return altEdgeBlend(pool.mem(), P.get(), &source); },
      [&](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : HDR_OK) << n;
        if (injected) {
          EXPECT_EQ(P.at(0, 9, 5), 0);
          EXPECT_EQ(P.at(0, 10, 5), 200);
        }
      });
}

}  // namespace
