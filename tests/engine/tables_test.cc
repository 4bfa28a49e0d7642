// Fixed curve tables: every entry against its rule, the quoted sample
// entries, the 8-bit round trip and monotonicity.
#include "engine/tables.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// Recomputes the fixed curve tables in double precision and holds the stored integers to the
// results, entry by entry. Decoded values are scaled to 4095 and encoded ones to 255, and one
// shared helper rounds them with halves going up. The two directions are then chained, to show
// that 8-bit codes survive the trip.
double Decode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double Encode(double v) {
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
int32_t Nearest(double x) { return int32_t(std::floor(x + 0.5)); }

TEST(FixedTables, DecodeTablesFollowTheSrgbRule) {
  struct {
    const uint16_t* table;
    int32_t entries;
  } cases[] = {{kHdrLinearLut8, 256}, {kHdrLinearLut10, 1024}, {kHdrToneLut12, 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    for (int32_t i = 0; i < c.entries; ++i) {
      ASSERT_EQ(c.table[i], Nearest(4095.0 * Decode(double(i) / (c.entries - 1)))) << i;
      // Neighbours may be equal: in the 4096-entry table entry 6 is 6 / 12.92 = 0.46, so entries 0
      // to 6 are all 0.
      if (i > 0) {
        ASSERT_GE(c.table[i], c.table[i - 1]) << i;
      }
    }
    EXPECT_EQ(c.table[0], 0);
    EXPECT_EQ(c.table[c.entries - 1], 4095);
  }
  const uint16_t prefix[] = {0, 1, 2, 4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kHdrLinearLut8[i], prefix[i]) << i;
}

TEST(FixedTables, OutputTableEncodesAndInvertsTheDecodeTable) {
  for (int32_t i = 0; i < 4096; ++i) {
    ASSERT_EQ(kHdrOutputLut12[i], Nearest(255.0 * Encode(i / 4095.0))) << i;
    if (i > 0) {
      ASSERT_GE(kHdrOutputLut12[i], kHdrOutputLut12[i - 1]) << i;
    }
  }
  const uint8_t prefix[] = {0, 1, 2, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kHdrOutputLut12[i], prefix[i]) << i;
  EXPECT_EQ(kHdrOutputLut12[4095], 255);
  // Code 3 decodes to 4, which encodes to 3.22 and so returns to 3. The opposite trip loses
  // values, as 2 and 3 both encode to 2.
  for (int32_t c = 0; c < 256; ++c) {
    EXPECT_EQ(kHdrOutputLut12[kHdrLinearLut8[c]], c) << c;
  }
}

TEST(FixedTables, BitCountAndFallTables) {
  for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(kHdrBitCountLut[i], std::popcount(i)) << i;
  for (int32_t i = 0; i < 256; ++i) {
    // Entry 129 is 256 * exp(-1 / 64) = 252.03, stored as 252.
    int32_t rule = i <= 128 ? 256 : Nearest(256.0 * std::exp(-(i - 128) / 64.0));
    EXPECT_EQ(kHdrFallLut[i], rule) << i;
    if (i > 0) {
      EXPECT_LE(kHdrFallLut[i], kHdrFallLut[i - 1]) << i;
    }
  }
  EXPECT_EQ(kHdrFallLut[128], 256);
  EXPECT_EQ(kHdrFallLut[129], 252);
  EXPECT_EQ(kHdrFallLut[255], 35);
}

}  // namespace
