// weight_override.cc: the ghost-density override and the binarisation of the
// weight maps; plain row loops.
#include "fusion/weight_override.h"

namespace {

// Guide levels outside [kDarkGuide, kBrightGuide] take binary weights.
constexpr int32_t kDarkGuide = 25;
// Both limits are inclusive: guides 25 and 170 keep their weights, 24 and 171 take binary ones.
constexpr int32_t kBrightGuide = 170;
constexpr int32_t kHalfWeight = 128;

}  // namespace

// Rewrites the weights in place from three masks: at a masked pixel the frame with the largest
// mask value gains weight and the other two lose their old weights entirely.
int32_t fusGhostWeightOverride(CvxMemHandle, uint8_t* w0, uint8_t* w1, uint8_t* w2, int32_t width,
                               int32_t height, int32_t pitch, const uint8_t* m0, const uint8_t* m1,
                               const uint8_t* m2, int32_t maskPitch) {
  if (w0 == nullptr || w1 == nullptr || w2 == nullptr || m0 == nullptr || m1 == nullptr ||
      m2 == nullptr) {
    return 0;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* const w[3] = {w0 + int64_t(y) * pitch, w1 + int64_t(y) * pitch,
                           w2 + int64_t(y) * pitch};
    const uint8_t* const m[3] = {m0 + int64_t(y) * maskPitch, m1 + int64_t(y) * maskPitch,
                                 m2 + int64_t(y) * maskPitch};
    for (int32_t x = 0; x < width; ++x) {
      const int32_t a = m[0][x], b = m[1][x], c = m[2][x];
      // Pixels without a mask value keep their weights; otherwise the losers would be set to 0.
      if (a + b + c == 0) continue;
      // Strictly larger wins, so ties stay with the lower frame.
      int32_t winner = 0;
      if (b > a) winner = 1;
      if (c > (winner == 0 ? a : b)) winner = 2;
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t mk = m[k][x];
        if (k == winner) {
          // With masks 60 and 40, a winner of weight 100 becomes 220, and the loser becomes 20
          // whatever its weight was. The cap keeps the sum within a byte.
          const int32_t v = w[k][x] + 2 * mk;
          w[k][x] = uint8_t(v < 255 ? v : 255);
        } else {
          w[k][x] = uint8_t(mk >> 1);
        }
      }
    }
  }
  return 0;
}

void fusBinarizeWeights(uint8_t* wDark, uint8_t* wBright, uint8_t* wRef, int32_t width,
                        int32_t height, int32_t pitch, const int16_t* mDark, const int16_t* mBright,
                        const int16_t* mRef, const uint8_t* guide) {
  if (wDark == nullptr || wBright == nullptr || wRef == nullptr || mDark == nullptr ||
      mBright == nullptr || mRef == nullptr || guide == nullptr) {
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    const int64_t o = int64_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) {
      // One offset serves weights, masks and guide, so the pitch counts elements and the 16-bit
      // masks need the same row length in entries.
      const int32_t g = guide[o + x];
      if (g >= kDarkGuide && g <= kBrightGuide) continue;
      // Each frame is tested on its own, and exactly 128 gives 0, so a pixel can end with several
      // full weights or none.
      wDark[o + x] = mDark[o + x] > kHalfWeight ? 255 : 0;
      wBright[o + x] = mBright[o + x] > kHalfWeight ? 255 : 0;
      wRef[o + x] = mRef[o + x] > kHalfWeight ? 255 : 0;
    }
  }
}
