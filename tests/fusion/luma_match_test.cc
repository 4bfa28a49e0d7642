// Luminance matching and chroma correction: the chroma rule by hand, the
// band split with refused thread starts, the window mean on flat and stepped
// guides, both luma branches on hand thumbnails, and allocation failures.
#include "fusion/luma_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fusion/chroma_correct.h"
#include "image/failing_starter.h"
#include "stage_engine.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::Constant;
using vtrtest::FailNthAlloc;
using vtrtest::TestPool;
using vtrtest::ThumbEngine;
using Bytes = std::vector<uint8_t>;

TEST(ChromaCorrect, Table) {
  struct Case {
    uint8_t y0, y1, a, b, expectA, expectB;
  };
  const Case cases[] = {
      {0, 200, 200, 30, 200, 30},     // old luma 0: unchanged
      {100, 200, 128, 128, 128, 128}, // c = 0 stays
      {100, 200, 132, 132, 134, 134}, // T = 200, n = 8 eased to 6
      {100, 200, 123, 131, 120, 132}, // eased: -10 -> -8 (shift floors), 6 -> 4
      {100, 200, 132, 138, 136, 148}, // |cB| = 10: no easing
      {150, 100, 168, 60, 168, 60},   // darkening above code 63: T = Y0
      {10, 30, 78, 200, 78, 200},     // brightening to at most 31: T = Y0
      {40, 200, 178, 78, 218, 38},    // Y1 capped at 2.5 Y0 = 100: T = 72, c x 1.8
      {200, 40, 188, 68, 178, 78},    // below a quarter: T = 167
      {100, 50, 98, 158, 101, 155},   // darker to code 50: T = 89
      {40, 100, 250, 5, 255, 0},      // T = 72: 220 and -221, clamped
  };
  for (const Case& c : cases) {
    uint8_t a = c.a, b = c.b;
    fusChromaCorrect(&a, &b, &c.y0, &c.y1, 1, 1, 1);
    EXPECT_EQ(a, c.expectA) << int(c.y0) << " " << int(c.y1) << " " << int(c.a);
    EXPECT_EQ(b, c.expectB) << int(c.y0) << " " << int(c.y1) << " " << int(c.b);
  }
}

TEST(ChromaCorrect, EveryRowOnceOnEightBandsAlsoWhenStartsAreRefused) {
  for (int32_t h : {1, 7, 8, 13}) {
    const int32_t w = 9, pitch = 12;
    Bytes a(size_t(pitch) * h), b(a.size()), y0(a.size()), y1(a.size());
    vtrtest::FillRandom(a.data(), a.size(), 1 + h);
    vtrtest::FillRandom(b.data(), b.size(), 2 + h);
    vtrtest::FillRandom(y0.data(), y0.size(), 3 + h);
    vtrtest::FillRandom(y1.data(), y1.size(), 4 + h);
    // The reference: one band over the whole plane on this thread. A row
    // corrected twice or not at all differs from it.
    Bytes ra = a, rb = b;
    ImgRect all = {0, 0, w, h};
    ChromaCorrectTask task = {ra.data(), rb.data(), y0.data(), y1.data(), w, h, pitch, &all};
    fusChromaCorrectTask(&task);
    ASSERT_NE(ra, a);
    for (int starts : {8, 5, 0}) {
      vtrtest::FailThreadStartsAfter refuse(starts);
      Bytes ca = a, cb = b;
      fusChromaCorrect(ca.data(), cb.data(), y0.data(), y1.data(), w, h, pitch);
      EXPECT_EQ(ca, ra) << h << " " << starts;
      EXPECT_EQ(cb, rb) << h << " " << starts;
    }
  }
}

// fusWindowMeanLine on a row.
std::vector<int8_t> WindowMean(std::vector<int8_t> e, const Bytes& g, int32_t bound) {
  std::vector<int32_t> prefix(e.size() + 1), distance(e.size() + 1);
  fusWindowMeanLine(e.data(), 1, g.data(), 1, int32_t(e.size()), bound, prefix.data(),
                    distance.data());
  return e;
}

TEST(WindowMean, FlatAndSteppedGuides) {
  // A flat guide: the line mean, (60 + 2) / 5 = 12, everywhere.
  EXPECT_EQ(WindowMean({10, -20, 30, 40, 0}, {7, 7, 7, 7, 7}, 64),
            (std::vector<int8_t>{12, 12, 12, 12, 12}));
  // A step of 100: each side keeps its own mean ((60 + 1) / 3 = 20,
  // (-150 + 1) / 3 = -49 toward zero).
  EXPECT_EQ(WindowMean({10, 20, 30, -40, -50, -60}, {0, 0, 0, 100, 100, 100}, 64),
            (std::vector<int8_t>{20, 20, 20, -49, -49, -49}));
  // A step of exactly the bound stops the window forward (< B) but not
  // backward (> B): the right side sees the whole line.
  EXPECT_EQ(WindowMean({8, 8, -8, -8}, {0, 0, 64, 64}, 64), (std::vector<int8_t>{8, 8, 0, 0}));
  // Bound 4 on a ramp of 2 per sample: windows of i - 2 .. i + 1.
  EXPECT_EQ(WindowMean({0, 40, 80, 120, -100, 0}, {0, 2, 4, 6, 8, 10}, 4),
            (std::vector<int8_t>{20, 40, 60, 35, 25, 7}));
}

// Reference copy luma r, darkest copy luma d (thumbCopies 1 and 0).
class LumaEngine : public ThumbEngine {
 public:
  LumaEngine(int32_t w, int32_t h, const vtrtest::PlaneFill& d, const vtrtest::PlaneFill& r,
             CvxMemHandle mem)
      : ThumbEngine(w, h, mem) {
    fill((*this)->thumbCopies[0], 0, d);
    fill((*this)->thumbCopies[1], 0, r);
  }
  void setFaces(int32_t count) {
    faces_.count = count;
    (*this)->faces = &faces_;
  }
  int32_t run() { return fusMatchLuminance(mem(), get(), get()->thumbnails); }
  uint8_t dark(int32_t x, int32_t y) { return at(get()->thumbCopies[0], 0, x, y); }

 private:
  FaceDetectResult faces_{};
};

TEST(MatchLuminance, WithoutFacesAConstantOffsetIsRemoved) {
  TestPool pool(size_t(2) << 20);
  LumaEngine e(40, 30, Constant(100), Constant(120), pool.mem());
  EXPECT_EQ(e.run(), 0);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(e.dark(x, y), 120);
  }
}

TEST(MatchLuminance, WithFacesTheWindowsStopAtTheDarkFramesEdges) {
  TestPool pool(size_t(2) << 20);
  {
    // A constant offset of 20: E = (-180 x 7282) >> 16 = -21, then the three
    // line means round it toward zero by half a step each: -20, -19, -18.
    LumaEngine e(40, 30, Constant(100), Constant(120), pool.mem());
    e.setFaces(1);
    EXPECT_EQ(e.run(), 0);
    for (int32_t y = 0; y < 30; ++y) {
      for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(e.dark(x, y), 118);
    }
  }
  // A step of 100 in the darkest frame at column 20, the offset only on its
  // left: the right side keeps 150; the left gets E = -11 (-7 next to the
  // edge), its row mean -10, then -9 and -8.
  LumaEngine e(40, 30, [](int32_t x, int32_t) { return uint8_t(x < 20 ? 50 : 150); },
               [](int32_t x, int32_t) { return uint8_t(x < 20 ? 60 : 150); }, pool.mem());
  e.setFaces(2);
  EXPECT_EQ(e.run(), 0);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(e.dark(x, y), x < 20 ? 58 : 150) << x << ", " << y;
  }
}

TEST(MatchLuminance, CorrectsTheBrightestCopysChromaForYuvOnly) {
  TestPool pool(size_t(2) << 20);
  for (int32_t raw : {0, 1}) {
    LumaEngine e(16, 12, Constant(100), Constant(100), pool.mem());
    ThumbEngine::fill(e->thumbnails[2], 0, Constant(100));   // old luma
    ThumbEngine::fill(e->thumbCopies[2], 0, Constant(200));  // matched luma
    ThumbEngine::fill(e->thumbCopies[2], 1, Constant(132));
    ThumbEngine::fill(e->thumbCopies[2], 2, Constant(124));
    e->rawMode = raw;
    EXPECT_EQ(e.run(), 0);
    EXPECT_EQ(ThumbEngine::at(e->thumbCopies[2], 1, 7, 5), raw ? 132 : 134);
    EXPECT_EQ(ThumbEngine::at(e->thumbCopies[2], 2, 15, 11), raw ? 124 : 122);
  }
}

TEST(MatchLuminance, AFailedAllocationSkipsOnlyTheLumaStep) {
  for (int32_t faces : {0, 1}) {
    for (int64_t n = 1;; ++n) {
      TestPool pool(size_t(2) << 20);
      int64_t made;
      {
        LumaEngine e(40, 30, Constant(100), Constant(120), pool.mem());
        ThumbEngine::fill(e->thumbnails[2], 0, Constant(100));
        ThumbEngine::fill(e->thumbCopies[2], 0, Constant(200));
        ThumbEngine::fill(e->thumbCopies[2], 1, Constant(132));
        if (faces != 0) e.setFaces(faces);
        const int64_t before = CvxTestAllocCount();
        {
          FailNthAlloc fail(n);
          EXPECT_EQ(e.run(), 0);
        }
        made = CvxTestAllocCount() - before;
        const uint8_t matched = faces != 0 ? 118 : 120;
        EXPECT_EQ(e.dark(20, 15), n <= made ? 100 : matched) << faces << " " << n;
        EXPECT_EQ(ThumbEngine::at(e->thumbCopies[2], 1, 3, 3), 134) << faces << " " << n;
      }
      EXPECT_EQ(pool.live(), 0);
      if (made < n) break;
    }
  }
}

}  // namespace
