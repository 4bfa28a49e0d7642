// The cascade tools: the validator's refusals, mirror children and the
// table offset of mirrored kind-1 and kind-5 features.
#include "fdcascade/cascade_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "cascade_fixtures.h"

namespace {

using fdtest::randomCascadeA;
using fdtest::randomCascadeB;

// One way to spoil a good cascade, with the text printed if the validator accepts it.
struct Refusal {
  const char* what;
  std::function<void(fdc::CascadeA&)> change;
};

TEST(FdCascadeToolsTest, ValidatorRefusesKindAData) {
  const fdc::CascadeA good = randomCascadeA(51, {12, 4});
  std::string error;
  ASSERT_TRUE(fdc::validateCascadeA(fdc::writeCascadeA(good, false), nullptr, &error)) << error;
  // Finds the first feature of the wanted kind in stage 0, or falls back to feature 0. The changes
  // leave the kind alone, so two calls in a row edit the same record.
  auto feature = [](fdc::CascadeA& c, int32_t kind) -> fdc::FeatureA& {
    for (fdc::FeatureA& f : c.stages[0].features)
      if (f.kind == kind) return f;
    return c.stages[0].features[0];
  };
  const Refusal refusals[] = {
      {"a part at -1 at scale 1.2^4",
       [&](fdc::CascadeA& c) {
         // Inside the window at scale one; it fails only when scaled by 2123 / 1024, where the
         // split lands on 8 and the half width is 9.
         feature(c, 1).rects[0] = {0, 3, 8, 6};
         feature(c, 1).rects[1] = {0, 3, 4, 6};
       }},
      {"kind 6 with unequal widths",
       [&](fdc::CascadeA& c) {
         feature(c, 6).rects[0] = {2, 2, 4, 3};
         feature(c, 6).rects[1] = {2, 8, 5, 3};
       }},
      {"kind 7 with equal widths",
       [&](fdc::CascadeA& c) {
         feature(c, 7).rects[0] = {2, 2, 4, 4};
         feature(c, 7).rects[1] = {6, 6, 4, 4};
       }},
      {"kind 6 apart, not touching",
       [&](fdc::CascadeA& c) {
         // The two sizes agree, so the position alone is wrong here.
         feature(c, 6).rects[0] = {2, 2, 4, 3};
         feature(c, 6).rects[1] = {9, 9, 4, 3};
       }},
      {"kind 1 whose R2 is not the left half",
       [&](fdc::CascadeA& c) { feature(c, 1).rects[1].x += 1; }},
      {"a rectangle past the window",
       [&](fdc::CascadeA& c) {
         // 15 + 6 = 21, one pixel past the window of 20. R2 is still a proper upper half, so no
         // other rule is broken.
         feature(c, 2).rects[0] = {15, 0, 6, 4};
         feature(c, 2).rects[1] = {15, 0, 6, 2};
       }},
      {"a table value of -32768", [&](fdc::CascadeA& c) { feature(c, 3).table[7] = -32768; }},
      {"no stage", [](fdc::CascadeA& c) { c.stages.clear(); }},
      {"a 24-pixel window", [](fdc::CascadeA& c) { c.width = 24; }},
  };
  for (const Refusal& r : refusals) {
    // Each change starts from a fresh copy, so a refusal can be traced to that change alone.
    fdc::CascadeA bad = good;
    r.change(bad);
    EXPECT_FALSE(fdc::validateCascadeA(fdc::writeCascadeA(bad, false), nullptr, &error)) << r.what;
  }
  // Bytes that do not end where the stages end.
  std::vector<uint8_t> bytes = fdc::writeCascadeA(good, false);
  // The length must match exactly: 8 bytes too few and 8 zero bytes too many are both refused.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 8), longer = bytes, dirty = bytes;
  longer.insert(longer.end(), 8, 0);
  dirty.back() = 1;  // the cascade's length leaves padding
  EXPECT_FALSE(fdc::validateCascadeA(cut, nullptr, &error));
  EXPECT_FALSE(fdc::validateCascadeA(longer, nullptr, &error));
  // Only when the cascade is shorter than the buffer is the last byte padding. Otherwise it
  // belongs to the data, and setting it to 1 would test something else.
  if (fdCascadeBytesA(bytes.data(), false) < bytes.size()) {
    EXPECT_FALSE(fdc::validateCascadeA(dirty, nullptr, &error));
  }

  // A child repeats its parent's identifier and stage headers.
  fdc::CascadeA child;
  ASSERT_TRUE(fdc::mirrorCascadeA(good, &child, &error)) << error;
  // A child is checked against the parent's bytes, while a cascade without a parent passes null.
  EXPECT_TRUE(fdc::validateCascadeA(fdc::writeCascadeA(child, true), &bytes, &error)) << error;
  fdc::CascadeA other = child;
  other.id += 1;
  EXPECT_FALSE(fdc::validateCascadeA(fdc::writeCascadeA(other, true), &bytes, &error));
  // Going back to the accepted child keeps the differences from adding up.
  other = child;
  other.stages[1].threshold += 1;
  EXPECT_FALSE(fdc::validateCascadeA(fdc::writeCascadeA(other, true), &bytes, &error));
  other = child;
  fdc::Rng rng(2);
  // A child's words are found through the parent's layout, so a feature of another kind would
  // shift those behind it.
  other.stages[0].features[0] = fdc::randomFeatureA(rng, 11);  // other kind counts
  EXPECT_FALSE(fdc::validateCascadeA(fdc::writeCascadeA(other, true), &bytes, &error));
}

TEST(FdCascadeToolsTest, ValidatorRefusesKindBData) {
  fdc::CascadeB good = randomCascadeB(52, {5, 5, 5, 5});
  std::string error;
  std::vector<uint8_t> bytes = fdc::writeCascadeB(good, false);
  ASSERT_TRUE(fdc::validateCascadeB(bytes, nullptr, &error)) << error;
  fdc::CascadeB bad = good;
  bad.stages.pop_back();  // the search runs three stages before it goes on
  EXPECT_FALSE(fdc::validateCascadeB(fdc::writeCascadeB(bad, false), nullptr, &error));
  bad = good;
  // Levels run from 0 to 3, one for each plane, so 4 is the first invalid one.
  bad.stages[2].features[1].negative[0] = fdGranuleCode(0, 0, 4);
  EXPECT_FALSE(fdc::validateCascadeB(fdc::writeCascadeB(bad, false), nullptr, &error));
  bad = good;
  // A level 1 granule covers 2 pixels: 19 + 2 = 21 passes the window, though column 19 would do
  // for a single pixel at level 0.
  bad.stages[2].features[1].positive[0] = fdGranuleCode(19, 0, 1);
  EXPECT_FALSE(fdc::validateCascadeB(fdc::writeCascadeB(bad, false), nullptr, &error));
  bad = good;
  bad.stages[3].features[0].table[0] = -32768;
  EXPECT_FALSE(fdc::validateCascadeB(fdc::writeCascadeB(bad, false), nullptr, &error));
  fdc::CascadeB child = fdc::mirrorCascadeB(good);
  EXPECT_TRUE(fdc::validateCascadeB(fdc::writeCascadeB(child, true), &bytes, &error)) << error;
  // The features still agree with the parent; a stage threshold that is off by one is enough for
  // refusal.
  child.stages[0].threshold -= 1;
  EXPECT_FALSE(fdc::validateCascadeB(fdc::writeCascadeB(child, true), &bytes, &error));
}

TEST(FdCascadeToolsTest, MirrorsAreTheirOwnInverse) {
  fdc::CascadeB b = randomCascadeB(53, {20, 20});
  fdc::CascadeB mb = fdc::mirrorCascadeB(b);
  for (size_t k = 0; k < b.stages.size(); ++k)
    for (size_t i = 0; i < b.stages[k].features.size(); ++i) {
      uint16_t code = b.stages[k].features[i].positive[0];
      uint16_t mirrored = mb.stages[k].features[i].positive[0];
      int32_t L = fdGranuleLevel(code);
      // The granule's size enters because its left edge becomes its right edge: x = 4 at level 1
      // goes to 20 - 4 - 2 = 14, and 14 goes back to 4.
      EXPECT_EQ(fdGranuleX(mirrored), 20 - fdGranuleX(code) - (1 << L));
      EXPECT_EQ(fdGranuleY(mirrored), fdGranuleY(code));
      EXPECT_EQ(fdGranuleLevel(mirrored), L);
    }
  // Comparing the written bytes covers the whole cascade, tables and thresholds included.
  EXPECT_EQ(fdc::writeCascadeB(fdc::mirrorCascadeB(mb), false), fdc::writeCascadeB(b, false));

  fdc::CascadeA a = randomCascadeA(54, {40}), ma, back;
  std::string error;
  ASSERT_TRUE(fdc::mirrorCascadeA(a, &ma, &error)) << error;
  ASSERT_TRUE(fdc::mirrorCascadeA(ma, &back, &error)) << error;
  EXPECT_EQ(fdc::writeCascadeA(back, false), fdc::writeCascadeA(a, false));
  for (size_t i = 0; i < a.stages[0].features.size(); ++i) {
    const fdc::FeatureA &f = a.stages[0].features[i], &m = ma.stages[0].features[i];
    // These kinds answer a mirrored window with the negated response, so their table of 48 bins is
    // read from the other end.
    bool flips = f.kind == 1 || f.kind == 5;
    EXPECT_EQ(m.table[0], flips ? f.table[47] : f.table[0]) << f.kind;
    EXPECT_EQ(m.table[47], flips ? f.table[0] : f.table[47]) << f.kind;
    EXPECT_EQ(m.d, f.d);
    // Kinds 1 and 5 get a new offset to go with the reversed table. For them the byte comparison
    // above shows that mirroring twice restores it.
    if (!flips) {
      EXPECT_EQ(m.c, f.c);
    }
  }
}

// Bin of a response through a table offset C and scale d, as the stage sums
// compute it (inputs small enough not to wrap).
int32_t binOf(int64_t offset, int64_t v, int64_t d) {
  // Adding 2^20, half of 2^21, rounds to the nearest bin. With offset + v = 2^24 and d = 2^16 this
  // is 1024 * 65536 / 2^21 = 32. Results outside the table are clamped to bins 0 and 47.
  int64_t t = (((offset + v) >> 14) * d + (1 << 20)) >> 21;
  return int32_t(t < 0 ? 0 : (t > 47 ? 47 : t));
}

TEST(FdCascadeToolsTest, MirroredOffsetPutsANegatedResponseInTheMirroredBin) {
  fdc::Rng rng(55);
  for (int32_t trial = 0; trial < 200; ++trial) {
    int32_t c = rng.below(1 << 25) - (1 << 24), d = (1 << 12) + rng.below(1 << 18);
    int32_t mc;
    // The bin is about (v - c) * d / 2^35. For v and -v to land in bins that add up to 47, c + mc
    // must be near -47 * 2^35 / d; for d = 2^16 that is -47 * 2^19.
    ASSERT_TRUE(fdc::mirrorOffset(c, d, &mc));
    // 8192 is half of 2^14, so the first shift in binOf rounds to nearest. The offsets are widened
    // before the subtraction to keep it from overflowing.
    int64_t C = 8192 - int64_t(c), M = 8192 - int64_t(mc);
    for (int32_t k = 0; k < 200; ++k) {
      int64_t v = int64_t(rng.below(1 << 26)) - (1 << 25);
      int32_t b = binOf(C, v, d), m = binOf(M, -v, d);
      // One bin of slack, because both shifts round down and so do not treat v and -v alike at bin
      // edges.
      ASSERT_LE(std::abs(m - (47 - b)), 1) << c << " " << d << " " << v;
    }
  }
  int32_t mc;
  // The placeholder pair is a special case: its offset comes back unchanged.
  EXPECT_TRUE(fdc::mirrorOffset(fdc::kPlaceholderC, fdc::kPlaceholderD, &mc));
  EXPECT_EQ(mc, fdc::kPlaceholderC);
  // A zero scale leaves nothing to divide by, and with d = 1 the mirrored offset would lie far
  // outside 32 bits.
  EXPECT_FALSE(fdc::mirrorOffset(5, 0, &mc));
  EXPECT_FALSE(fdc::mirrorOffset(INT32_MIN, 1, &mc));
}

}  // namespace
