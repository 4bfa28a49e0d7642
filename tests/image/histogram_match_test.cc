// Histogram-matching table: deciles, segments and each end correction, with
// expected entries worked by hand from the decile rules.
#include "image/histogram_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A histogram of 1000 samples with 100 at each of the ten given levels, so
// that its deciles 1..10 are exactly those levels.
std::vector<uint32_t> histWithDeciles(const std::vector<int>& levels) {
  std::vector<uint32_t> h(256, 0);
  for (int l : levels) h[size_t(l)] += 100;
  return h;
}

std::vector<uint8_t> match(const std::vector<uint32_t>& src, const std::vector<uint32_t>& ref,
                           int32_t count, int32_t identityTop) {
  std::vector<uint8_t> lut(256, 0xA5);
  EXPECT_EQ(fusHistogramMatchLut(lut.data(), src.data(), ref.data(), count, 0, identityTop), 0);
  return lut;
}

TEST(HistogramMatch, EvenHistogramsGiveTheIdentity) {
  std::vector<uint32_t> even(256, 7);
  for (int top : {0, 1}) {
    const auto lut = match(even, even, 256 * 7, top);
    for (int x = 0; x < 256; ++x) EXPECT_EQ(lut[size_t(x)], x) << "level " << x;
  }
}

TEST(HistogramMatch, OneLevelHistogramMatchedToItself) {
  // Deciles 0, 100, 101, ..., 109: identity up to 108, then 109.
  std::vector<uint32_t> h(256, 0);
  h[100] = 5000;
  const auto lut = match(h, h, 5000, 0);
  for (int x = 0; x <= 108; ++x) EXPECT_EQ(lut[size_t(x)], x) << "level " << x;
  for (int x = 109; x < 256; ++x) EXPECT_EQ(lut[size_t(x)], 109) << "level " << x;
}

TEST(HistogramMatch, SegmentsPassThroughTheDecilePairs) {
  const std::vector<int> s = {7, 19, 33, 50, 61, 90, 120, 150, 200, 230};
  const std::vector<int> r = {5, 25, 31, 70, 71, 72, 100, 180, 190, 240};
  const auto lut = match(histWithDeciles(s), histWithDeciles(r), 1000, 0);
  // No correction applies (R[1] < S[1]; the top decile is below 240).
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(lut[size_t(s[i])], r[i]) << "decile " << i + 1;
  EXPECT_EQ(lut[0], 0);
  EXPECT_EQ(lut[3], 3 * 5 / 7);                  // (0, 0) to (7, 5)
  EXPECT_EQ(lut[40], 31 + (40 - 33) * 39 / 17);  // segment 3
  for (int x = 230; x < 256; ++x) EXPECT_EQ(lut[size_t(x)], 240);
}

TEST(HistogramMatch, DarkEndExtendsTheSecondSegment) {
  // R[1] > S[1] and S[2] > 3: below S[1] = 10 the line through (10, 12) and
  // (20, 40) is extended down and clamped at 0.
  const std::vector<int> s = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  const std::vector<int> r = {12, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  const auto lut = match(histWithDeciles(s), histWithDeciles(r), 1000, 0);
  const int expected[10] = {0, 0, 0, 0, 0, 0, 1, 4, 7, 10};  // 12 - 28 (10 - x) / 10
  for (int x = 0; x < 10; ++x) EXPECT_EQ(lut[size_t(x)], expected[x]) << "level " << x;
  EXPECT_EQ(lut[10], 12);
  EXPECT_EQ(lut[15], 12 + 5 * 28 / 10);
}

TEST(HistogramMatch, DarkEndThroughTheFirstDecileAboveThree) {
  // S[2] = 3: k = 3 (S[3] = 5); Nk = 10 x 3 + 10 x 2 = 50, Dk = 2 x 3 x 2 = 12;
  // lut[x] = 30 - (5 - x) x 50 / 12 for x below 5.
  const std::vector<int> s = {1, 3, 5, 8, 20, 40, 60, 80, 100, 120};
  const std::vector<int> r = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  const auto lut = match(histWithDeciles(s), histWithDeciles(r), 1000, 0);
  const int expected[5] = {10, 14, 18, 22, 26};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(lut[size_t(x)], expected[x]) << "level " << x;
  EXPECT_EQ(lut[5], 30);
  EXPECT_EQ(lut[8], 40);
}

TEST(HistogramMatch, DarkEndIsSkippedWhenItsDecileIsTheTopBin) {
  // S = 0, 1, 2, 255, ..., 255 and R[1] = 50 > S[1]: S[2] = 2 gives k = 3,
  // but S[3] = 255, so the segments stay (their line would divide by
  // 2 x (S[4] - S[3]) x (S[3] - S[2]) = 0).
  const auto src = histWithDeciles({1, 2, 255, 255, 255, 255, 255, 255, 255, 255});
  const auto ref = histWithDeciles({50, 60, 70, 80, 90, 100, 110, 120, 130, 140});
  const auto lut = match(src, ref, 1000, 0);
  EXPECT_EQ(lut[0], 0);
  EXPECT_EQ(lut[1], 50);
  EXPECT_EQ(lut[2], 60);
  EXPECT_EQ(lut[3], 60);
  EXPECT_EQ(lut[254], 60 + 252 * 10 / 253);  // 69
  EXPECT_EQ(lut[255], 140);
}

TEST(HistogramMatch, BrightEndBendsTowardsTheChosenEndPoint) {
  // k = 8 (S[8] = 200 is the last decile at most 239); R[8] = 100 < 200.
  const std::vector<int> s = {20, 40, 60, 80, 100, 120, 140, 200, 245, 250};
  const std::vector<int> r = {10, 20, 30, 40, 50, 60, 70, 100, 150, 220};
  const auto h1 = histWithDeciles(s);
  const auto h2 = histWithDeciles(r);
  {
    // Towards the reference's next decile: E = R[9] = 150.
    const auto lut = match(h1, h2, 1000, 0);
    EXPECT_EQ(lut[200], 100);
    EXPECT_EQ(lut[245], 150);
    EXPECT_EQ(lut[249], 100 + 49 * 50 / 45);  // 154, where the segment gives 206
    for (int x = 250; x < 256; ++x) EXPECT_EQ(lut[size_t(x)], 220);
  }
  {
    // Towards the identity: E = S[9] = 245, clamped at 255.
    const auto lut = match(h1, h2, 1000, 1);
    EXPECT_EQ(lut[230], 100 + 30 * 145 / 45);  // 196
    EXPECT_EQ(lut[245], 245);
    EXPECT_EQ(lut[248], 254);  // 100 + 48 x 145 / 45
    EXPECT_EQ(lut[249], 255);  // 257 before the clamp
    EXPECT_EQ(lut[250], 220);
    EXPECT_EQ(lut[199], 70 + (199 - 140) * 30 / 60);  // below S[8]: plain segment
  }
}

TEST(HistogramMatch, ShortHistogramStopsTheSearchAtTheTopBin) {
  // 500 samples where 1000 are announced: deciles 6 to 10 are never reached
  // and become 255; every entry is still written.
  std::vector<uint32_t> h(256, 0);
  h[10] = 500;
  const auto lut = match(h, h, 1000, 1);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(lut[size_t(x)], x) << "level " << x;
  std::vector<uint32_t> empty(256, 0);
  const auto lut2 = match(empty, empty, 1000, 0);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(lut2[size_t(x)], x) << "level " << x;
}

}  // namespace
