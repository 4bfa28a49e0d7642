// morphology.cc: two distance sweeps (forward: left and up; backward: right
// and down) give the exact city-block distance up to 254, then a threshold.
// Within a row the vertical step is done first over the whole row, so it
// vectorises; the horizontal step carries from pixel to pixel.
//
// The fast form gives the same masks: only whether a distance exceeds the
// radius matters, so distances saturate at cap = radius + 1 instead of 255
// (every step is a min or a saturating add, which commute with the cap).
// The horizontal carry min(d[x], d[x - 1] + 1) of a row equals
// min over k of d[x - k] + k, built by doubling: shifts 1, 2, 4, ... below
// the cap, each a whole-row vector pass, on a row buffer whose padding holds
// the outside's distance (erosion 0, dilation cap). Radii 1 and 2 take a
// shorter road: the diamond of radius 2 is the sum of two of radius 1 (the
// cross), so one or two passes of a 5-pixel AND (erosion) or OR (dilation)
// give the same mask, the outside unset in both. The reference sweeps stay
// as they were; imgFastRows() off selects them.
#include "image/morphology.h"

#include "image/image_row.h"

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

// Widest row of the fast form (its buffers are on the stack) and the
// padding either side of a row, at least the largest shift.
constexpr int32_t kFastMaxWidth = 4096;
constexpr int32_t kPad = 256;

// The two padded row buffers of the fast form, and a row of the outside's
// distance, the neighbour of the first and the last row.
struct MskRows {
  uint8_t a[kPad + kFastMaxWidth + kPad];
  uint8_t b[kPad + kFastMaxWidth + kPad];
  uint8_t edge[kFastMaxWidth];
};

// Distance plus s, saturating at cap (d <= cap, 1 <= s <= cap).
inline uint8_t capStep(uint8_t d, uint8_t s, uint8_t cap) {
  return uint8_t(mskMin(d, uint8_t(cap - s)) + s);
}

// Forward doubling pass: dst[x] = min(src[x], src[x - s] + s) for x < n,
// reading the padding left of src.
void carryLeft(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t s, uint8_t cap) {
  for (int32_t x = 0; x < n; ++x) dst[x] = mskMin(src[x], capStep(src[x - s], s, cap));
}

// Backward doubling pass: dst[x] = min(src[x], src[x + s] + s).
void carryRight(const uint8_t* src, uint8_t* dst, int32_t n, uint8_t s, uint8_t cap) {
  for (int32_t x = 0; x < n; ++x) dst[x] = mskMin(src[x], capStep(src[x + s], s, cap));
}

// The doubling passes (cap >= 2: at least one) over the padded row cur,
// n wide, alternating with the padded row spare; the last pass goes into
// out when it is not null. Returns the row that holds the result.
template <bool kLeft>
uint8_t* carryRow(uint8_t* cur, uint8_t* spare, uint8_t* out, int32_t n, uint8_t cap) {
  for (int32_t s = 1; s < cap; s *= 2) {
    uint8_t* dst = 2 * s >= cap && out != nullptr ? out : spare;
    if (kLeft) {
      carryLeft(cur, dst, n, uint8_t(s), cap);
    } else {
      carryRight(cur, dst, n, uint8_t(s), cap);
    }
    spare = cur;
    cur = dst;
  }
  return cur;
}

// Distance of each pixel of the mask with the fast form, saturating at
// cap = radius + 1, then the threshold. erode: distance of a set pixel to
// the nearest unset one, the outside unset, 255 where it exceeds radius;
// else distance of an unset pixel to the nearest set one, the outside
// ignored, 255 where it is radius or less.
void mskDistanceFast(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, uint8_t radius,
                     bool erode) {
  const uint8_t cap = uint8_t(radius + 1);
  MskRows rows;
  const uint8_t outside = erode ? 0 : cap;
  for (int32_t i = 0; i < kPad; ++i) {
    rows.a[i] = rows.b[i] = outside;
    rows.a[kPad + width + i] = rows.b[kPad + width + i] = outside;
  }
  for (int32_t x = 0; x < width; ++x) rows.edge[x] = outside;
  uint8_t* const a = rows.a + kPad;
  uint8_t* const b = rows.b + kPad;
  // Forward: each row from the one above (the outside for row 0), then
  // carried from the left into the mask row, which keeps the distances.
  const uint8_t* prev = rows.edge;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    // Both operands are loaded first, so that the select vectorises.
    if (erode) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t v = row[x], up = capStep(prev[x], 1, cap);
        a[x] = v != 0 ? up : 0;
      }
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t v = row[x], up = capStep(prev[x], 1, cap);
        a[x] = v != 0 ? 0 : up;
      }
    }
    carryRow<true>(a, b, row, width, cap);
    prev = row;
  }
  // Backward: each row from the distances of the row below (the outside for
  // the last), carried from the right, then thresholded into the mask. The
  // row below stays in a buffer; it is free once the next row has read it.
  uint8_t* below = rows.edge;
  for (int32_t y = height - 1; y >= 0; --y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    uint8_t* cur = below == a ? b : a;
    uint8_t* spare = below == a ? a : b;
    for (int32_t x = 0; x < width; ++x) cur[x] = mskMin(row[x], capStep(below[x], 1, cap));
    below = carryRow<false>(cur, spare, nullptr, width, cap);
    if (erode) {
      for (int32_t x = 0; x < width; ++x) row[x] = below[x] > radius ? 255 : 0;
    } else {
      for (int32_t x = 0; x < width; ++x) row[x] = below[x] <= radius ? 255 : 0;
    }
  }
}

// One pass of the cross: each pixel becomes 255 when all (erode) or any of
// itself and its four neighbours are set, else 0; the outside is unset. The
// unchanged rows above and at y stay in padded buffers while row y is
// rewritten; row y + 1 is still unchanged in the mask.
void mskCrossPass(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, bool erode) {
  uint8_t bufA[1 + kFastMaxWidth + 1], bufB[1 + kFastMaxWidth + 1];
  uint8_t zeros[kFastMaxWidth];
  for (int32_t x = 0; x < width; ++x) zeros[x] = 0;
  bufA[0] = bufB[0] = bufA[width + 1] = bufB[width + 1] = 0;
  uint8_t* up = bufA + 1;
  uint8_t* cur = bufB + 1;
  for (int32_t x = 0; x < width; ++x) up[x] = 0;
  for (int32_t x = 0; x < width; ++x) cur[x] = mask[x] != 0 ? 255 : 0;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = mask + int64_t(y) * pitch;
    const uint8_t* down = y + 1 < height ? row + pitch : zeros;
    if (erode) {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t d = down[x] != 0 ? 255 : 0;
        row[x] = uint8_t(cur[x] & cur[x - 1] & cur[x + 1] & up[x] & d);
      }
    } else {
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t d = down[x] != 0 ? 255 : 0;
        row[x] = uint8_t(cur[x] | cur[x - 1] | cur[x + 1] | up[x] | d);
      }
    }
    uint8_t* t = up;
    up = cur;
    cur = t;
    for (int32_t x = 0; x < width; ++x) cur[x] = down[x] != 0 ? 255 : 0;
  }
}

// True when the first width bytes of the row are all 0.
bool mskRowEmpty(const uint8_t* row, int32_t width) {
  uint8_t any = 0;
  for (int32_t x = 0; x < width; ++x) any = uint8_t(any | row[x]);
  return any == 0;
}

// The fast form of either operation. Only the rows from the first to the
// last with a set pixel (erosion), or radius rows further each way
// (dilation), can be set afterwards; the others hold 0 and keep it. That
// band is treated as the whole mask: the rows beyond it are unset, like the
// outside, so it gives the same bytes.
void mskMorphFast(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, int32_t radius,
                  bool erode) {
  int32_t top = 0;
  while (top < height && mskRowEmpty(mask + int64_t(top) * pitch, width)) ++top;
  if (top == height) return;
  int32_t bottom = height - 1;
  while (bottom > top && mskRowEmpty(mask + int64_t(bottom) * pitch, width)) --bottom;
  if (!erode) {
    top = top > radius ? top - radius : 0;
    bottom = bottom < height - 1 - radius ? bottom + radius : height - 1;
  }
  uint8_t* band = mask + int64_t(top) * pitch;
  const int32_t rows = bottom - top + 1;
  if (radius <= 2) {
    for (int32_t i = 0; i < radius; ++i) mskCrossPass(band, pitch, width, rows, erode);
  } else {
    mskDistanceFast(band, pitch, width, rows, uint8_t(radius), erode);
  }
}

// True when the fast form handles the mask.
bool mskFastFits(int32_t width) { return width <= kFastMaxWidth && imgFastRows(); }

}  // namespace

void mskErode(uint8_t* mask, int32_t pitch, int32_t width, int32_t height, int32_t radius) {
  if (!mskArgsValid(mask, pitch, width, height, radius)) return;
  if (mskFastFits(width)) {
    mskMorphFast(mask, pitch, width, height, radius, true);
    return;
  }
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
  if (mskFastFits(width)) {
    mskMorphFast(mask, pitch, width, height, radius, false);
    return;
  }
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
