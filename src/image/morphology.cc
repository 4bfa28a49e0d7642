// morphology.cc: two distance sweeps (forward: left and up; backward: right
// and down) give the exact city-block distance up to 254, then a threshold.
// Within a row the vertical step is done first over the whole row, so it
// vectorises; the horizontal step carries from pixel to pixel.
#include "image/morphology.h"

namespace {

constexpr int32_t kFar = 255;  // any distance of 255 or more

// Distance plus one step, saturating at 255.
inline uint8_t mskStep(uint8_t d) { return uint8_t(d < kFar ? d + 1 : kFar); }

inline uint8_t mskMin(uint8_t a, uint8_t b) { return a < b ? a : b; }

// Common checks of both operations.
bool mskArgsValid(const uint8_t* mask, int32_t pitch, int32_t width, int32_t height,
                  int32_t radius) {
  return mask != nullptr && width >= 1 && height >= 1 && pitch >= width &&
         radius >= kMskMinRadius && radius <= kMskMaxRadius;
}

// Every pixel becomes 255 where keep(distance) holds, else 0.
template <typename Keep>
void mskThreshold(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, Keep keep) {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) row[x] = keep(row[x]) ? 255 : 0;
  }
}

// Backward sweep shared by both operations: each pixel that pass(v) allows
// becomes min(v, right + 1, down + 1); the last row and the last column take
// the outside as edge(v) (erosion: 1 for a set pixel; dilation: no change).
template <typename Edge, typename Pass>
void mskBackwardSweep(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, Edge edge,
                      Pass pass) {
  uint8_t* last = mask + int64_t(height - 1) * pitch;
  last[width - 1] = edge(last[width - 1]);
  for (int32_t x = width - 2; x >= 0; --x) {
    last[x] = pass(last[x]) ? edge(mskMin(last[x], mskStep(last[x + 1]))) : last[x];
  }
  for (int32_t y = height - 2; y >= 0; --y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    const uint8_t* down = row + pitch;
    if (pass(row[width - 1]))
      row[width - 1] = edge(mskMin(row[width - 1], mskStep(down[width - 1])));
    for (int32_t x = 0; x < width - 1; ++x) {
      if (pass(row[x])) row[x] = mskMin(row[x], mskStep(down[x]));
    }
    for (int32_t x = width - 2; x >= 0; --x) {
      if (pass(row[x])) row[x] = mskMin(row[x], mskStep(row[x + 1]));
    }
  }
}

}  // namespace

void mskErode(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, int32_t radius) {
  if (!mskArgsValid(mask, pitch, width, height, radius)) return;
  // Forward: distance of each set pixel to the nearest unset pixel on its
  // left or above; the outside is unset, so row 0 and column 0 give 1.
  uint8_t* row0 = mask;
  for (int32_t x = 0; x < width; ++x) row0[x] = row0[x] != 0 ? 1 : 0;
  for (int32_t y = 1; y < height; ++y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    const uint8_t* up = row - pitch;
    for (int32_t x = 0; x < width; ++x) row[x] = row[x] != 0 ? mskStep(up[x]) : 0;
    if (row[0] != 0) row[0] = 1;
    for (int32_t x = 1; x < width; ++x) {
      if (row[x] != 0) row[x] = mskMin(row[x], mskStep(row[x - 1]));
    }
  }
  // Backward: the last row and the last column border the outside (1).
  mskBackwardSweep(
      mask, pitch, width, height, [](uint8_t v) { return uint8_t(v != 0 ? 1 : 0); },
      [](uint8_t v) { return v != 0; });
  mskThreshold(mask, pitch, width, height, [radius](uint8_t d) { return d > radius; });
}

void mskDilate(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, int32_t radius) {
  if (!mskArgsValid(mask, pitch, width, height, radius)) return;
  // Forward: a set pixel is 0, an unset one 255 plus the distance from the
  // left or above. Pixel (0, 0) is written explicitly: left as its byte it
  // would read as distance 0 when unset.
  uint8_t* row0 = mask;
  row0[0] = row0[0] != 0 ? 0 : kFar;
  for (int32_t x = 1; x < width; ++x) row0[x] = row0[x] != 0 ? 0 : mskStep(row0[x - 1]);
  for (int32_t y = 1; y < height; ++y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    const uint8_t* up = row - pitch;
    for (int32_t x = 0; x < width; ++x) row[x] = row[x] != 0 ? 0 : mskStep(up[x]);
    for (int32_t x = 1; x < width; ++x) row[x] = mskMin(row[x], mskStep(row[x - 1]));
  }
  // Backward: the outside plays no part.
  mskBackwardSweep(
      mask, pitch, width, height, [](uint8_t v) { return v; }, [](uint8_t) { return true; });
  mskThreshold(mask, pitch, width, height, [radius](uint8_t d) { return d <= radius; });
}
