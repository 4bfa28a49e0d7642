// Coarse-mode attenuation: the chroma-distance branches, the near-white
// rule, the mask, and the rows each variant works on; the chroma rows left
// alone when the renderer passes them as null.
#include "fusion/attenuate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "engine/engine.h"

namespace {

// One group of four at x = 0: reference and darkest chroma pairs, the mask,
// and the plane 8 value before and after (planes 8 and 9 and both pairs of
// the group are treated alike).
struct Case {
  const char* name;
  uint8_t ref[2], dark[2];
  int16_t mask;
  int16_t before, after;
};

const Case kCases[] = {
    {"grey and grey", {128, 128}, {128, 128}, 256, 160, 0},
    {"nearly grey: v (dA + dB / 4) / 16", {124, 128}, {108, 128}, 256, 160, 90},
    {"dA 33 keeps 31/32, then the mask halves", {161, 128}, {228, 128}, 128, 320, 155},
    {"dA 64 gives 0", {192, 128}, {228, 128}, 256, 320, 0},
    {"dA 20 with a coloured darkest frame gives 0", {148, 128}, {168, 128}, 256, 320, 0},
    {"dA above 64 gives 0", {200, 128}, {128, 128}, 256, 320, 0},
    {"mask 0 leaves the group", {128, 128}, {128, 128}, 0, 160, 160},
};

HdrEngine Engine(int32_t height) {
  HdrEngine e{};
  e.processRect[0] = 0;
  e.processRect[1] = 0;
  e.processRect[2] = 4;
  e.processRect[3] = height;
  return e;
}

TEST(Attenuate, ChromaDistanceBranchesAndMask) {
  const HdrEngine e = Engine(24);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int16_t mask[8] = {c.mask};
    uint8_t darkLuma[8] = {10, 10, 10, 10};
    uint8_t refChroma[8] = {c.ref[0], c.ref[1], c.ref[0], c.ref[1]};
    uint8_t darkChroma[8] = {c.dark[0], c.dark[1], c.dark[0], c.dark[1]};
    uint16_t p5[8] = {7, 7, 7, 7}, p8[8], p9[8];
    for (int32_t x = 0; x < 8; ++x) p8[x] = p9[x] = uint16_t(c.before);
    fusAttenuateWeights80x(&e, mask, 10, darkLuma, nullptr, darkChroma, refChroma, 0, 0, p5, p8, p9,
                           4);
    for (int32_t x : {0, 2}) {
      EXPECT_EQ(int16_t(p8[x]), c.after);
      EXPECT_EQ(int16_t(p9[x]), c.after);
    }
    EXPECT_EQ(p8[1], uint16_t(c.before));  // only columns x and x + 2
    EXPECT_EQ(p5[0], 7);
  }
}

// Darkest luma above 240 scales the plane 5 row by (256 - luma) / 16.
TEST(Attenuate, NearWhiteDarkestFrame) {
  const HdrEngine e = Engine(24);
  int16_t mask[4] = {256};
  uint8_t darkLuma[4] = {240, 241, 250, 255};
  uint8_t grey[4] = {128, 128, 128, 128};
  uint16_t p5[4] = {160, 160, 160, 160}, p8[4] = {}, p9[4] = {};
  fusAttenuateWeights80x(&e, mask, 10, darkLuma, nullptr, grey, grey, 0, 0, p5, p8, p9, 4);
  EXPECT_EQ(p5[0], 160);
  EXPECT_EQ(p5[1], 150);
  EXPECT_EQ(p5[2], 60);
  EXPECT_EQ(p5[3], 10);
}

// The semi-planar variant works on rows y + 3 < row < y + h - 4 (the first
// four and the last four rows of the rectangle stay); the planar one on
// y + offY <= row <= y + h - |offY|.
TEST(Attenuate, RowsEachVariantWorksOn) {
  HdrEngine e = Engine(24);
  e.processRect[1] = 10;
  int16_t mask[4] = {256};
  uint8_t luma[4] = {};
  uint8_t grey[4] = {128, 128, 128, 128};
  uint8_t half[2] = {128, 128};
  auto touched80x = [&](int32_t row) {
    uint16_t p5[4] = {}, p8[4] = {9, 9, 9, 9}, p9[4] = {};
    fusAttenuateWeights80x(&e, mask, row, luma, nullptr, grey, grey, 0, 0, p5, p8, p9, 4);
    return p8[0] != 9;
  };
  auto touched601 = [&](int32_t row) {
    uint16_t p5[4] = {}, p8[4] = {9, 9, 9, 9}, p9[4] = {};
    fusAttenuateWeights601(&e, mask, row, luma, nullptr, half, half, half, half, 0, 0, p5, p8, p9,
                           4);
    return p8[0] != 9;
  };
  EXPECT_FALSE(touched80x(13));
  EXPECT_TRUE(touched80x(14));
  EXPECT_TRUE(touched80x(29));
  EXPECT_FALSE(touched80x(30));
  EXPECT_FALSE(touched601(9));
  EXPECT_TRUE(touched601(10));
  EXPECT_TRUE(touched601(34));
  EXPECT_FALSE(touched601(35));
  e.frameOffsets[0][1] = -3;
  EXPECT_FALSE(touched601(6));
  EXPECT_TRUE(touched601(7));
  EXPECT_TRUE(touched601(31));
  EXPECT_FALSE(touched601(32));
}

// The NV16 and packed variants: the same branches on their pair layouts
// (NV16 chroma rows of full height, packed Y U Y V rows), on signed 16-bit
// rows with an unsigned mask.
TEST(Attenuate, ChromaBranchesOfTheNv16AndPackedVariants) {
  const HdrEngine e = Engine(24);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint16_t mask[8] = {uint16_t(c.mask)};
    uint8_t darkLuma[8] = {10, 10, 10, 10};
    uint8_t refChroma[8] = {c.ref[0], c.ref[1], c.ref[0], c.ref[1]};
    uint8_t darkChroma[8] = {c.dark[0], c.dark[1], c.dark[0], c.dark[1]};
    uint8_t refPacked[16], darkPacked[16];
    for (int32_t x = 0; x < 8; ++x) {
      refPacked[2 * x] = darkPacked[2 * x] = 10;
      refPacked[2 * x + 1] = refChroma[x % 4];
      darkPacked[2 * x + 1] = darkChroma[x % 4];
    }
    for (int32_t variant = 0; variant < 2; ++variant) {
      int16_t c1[8] = {7, 7, 7, 7}, c2[8], c3[8];
      for (int32_t x = 0; x < 8; ++x) c2[x] = c3[x] = c.before;
      if (variant == 0) {
        fusAttenuateWeights803(&e, mask, 10, darkLuma, nullptr, darkChroma, refChroma, 0, 0, c1, c2,
                               c3);
      } else {
        fusAttenuateWeights501(&e, mask, 10, darkPacked, refPacked, 0, 0, c1, c2, c3, 4);
      }
      for (int32_t x : {0, 2}) {
        EXPECT_EQ(c2[x], c.after) << variant;
        EXPECT_EQ(c3[x], c.after) << variant;
      }
      EXPECT_EQ(c2[1], c.before) << variant;
      EXPECT_EQ(c1[0], 7) << variant;
    }
  }
}

// Near white: fusAttenuateHighlights803 and the packed variant scale the
// plane 5 row; fusAttenuateWeights803 leaves it, fusAttenuateHighlights803
// the chroma rows. Null chroma rows: the semi-planar, planar and packed
// variants damp only the plane 5 row.
TEST(Attenuate, HighlightsAndNullChromaRows) {
  const HdrEngine e = Engine(24);
  const uint8_t darkLuma[4] = {240, 241, 250, 255};
  uint8_t darkPacked[8], grey[8];
  for (int32_t x = 0; x < 4; ++x) {
    darkPacked[2 * x] = darkLuma[x];
    darkPacked[2 * x + 1] = 128;
  }
  for (uint8_t& g : grey) g = 128;
  const int16_t want[4] = {160, 150, 60, 10};
  uint16_t mask[4] = {256};
  {
    int16_t c1[4] = {160, 160, 160, 160}, c2[4] = {99, 99, 99, 99}, c3[4] = {99, 99, 99, 99};
    fusAttenuateWeights803(&e, mask, 10, darkLuma, nullptr, grey, grey, 0, 0, c1, c2, c3);
    EXPECT_EQ(c1[1], 160);
    EXPECT_EQ(c2[0], 0);
    c2[0] = 99;
    fusAttenuateHighlights803(&e, mask, 10, darkLuma, nullptr, grey, grey, 0, 0, c1, c2, c3, 4);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(c1[x], want[x]) << x;
    EXPECT_EQ(c2[0], 99);
  }
  {
    int16_t c1[4] = {160, 160, 160, 160};
    fusAttenuateWeights501(&e, mask, 10, darkPacked, darkPacked, 0, 0, c1, nullptr, nullptr, 4);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(c1[x], want[x]) << x;
  }
  {
    int16_t m[4] = {256};
    uint16_t p5[4] = {160, 160, 160, 160};
    fusAttenuateWeights80x(&e, m, 10, darkLuma, nullptr, grey, grey, 0, 0, p5, nullptr, nullptr, 4);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(int16_t(p5[x]), want[x]) << x;
    uint16_t q5[4] = {160, 160, 160, 160};
    fusAttenuateWeights601(&e, m, 10, darkLuma, nullptr, grey, grey, grey, grey, 0, 0, q5, nullptr,
                           nullptr, 4);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(int16_t(q5[x]), want[x]) << x;
  }
}

// The NV16 and packed variants work on rows offY + 3 < row < offY + h - 3,
// offY the first frame offset's y (not processRect.y), and not on a group
// whose mask is 0.
TEST(Attenuate, RowsOfTheNv16AndPackedVariants) {
  HdrEngine e = Engine(24);
  e.processRect[1] = 10;
  uint8_t grey[8] = {128, 128, 128, 128, 128, 128, 128, 128};
  uint16_t mask[4] = {256};
  auto touched = [&](int32_t variant, int32_t row) {
    int16_t c1[4] = {}, c2[4] = {9, 9, 9, 9}, c3[4] = {};
    if (variant == 0) {
      fusAttenuateWeights803(&e, mask, row, grey, grey, grey, grey, 0, 0, c1, c2, c3);
    } else {
      fusAttenuateWeights501(&e, mask, row, grey, grey, 0, 0, c1, c2, c3, 4);
    }
    return c2[0] != 9;
  };
  for (int32_t variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    e.frameOffsets[0][1] = 0;
    EXPECT_FALSE(touched(variant, 3));
    EXPECT_TRUE(touched(variant, 4));
    EXPECT_TRUE(touched(variant, 20));
    EXPECT_FALSE(touched(variant, 21));
    e.frameOffsets[0][1] = -3;
    EXPECT_FALSE(touched(variant, 0));
    EXPECT_TRUE(touched(variant, 1));
    EXPECT_TRUE(touched(variant, 17));
    EXPECT_FALSE(touched(variant, 18));
    mask[0] = 0;
    EXPECT_FALSE(touched(variant, 10));
    mask[0] = 256;
  }
}

}  // namespace
