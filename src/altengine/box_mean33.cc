// box_mean33.cc: 33 x 33 running-sum mean blended by a keep plane.
#include "altengine/box_mean33.h"

#include "image/alloc.h"
#include "vantrel_hdr.h"

namespace {

constexpr int32_t kSide = 2 * kAltBoxRadius + 1;

// Adds one row into the column sums of columns 0 .. W - 1 (entries
// kAltBoxRadius .. W + kAltBoxRadius - 1).
inline void altAddRow(uint32_t* sums, const uint8_t* row, int32_t W) {
  uint32_t* s = sums + kAltBoxRadius;
  for (int32_t x = 0; x < W; ++x) s[x] += row[x];
}

// Moves the column sums one row down: adds one row and drops another.
inline void altSlideRow(uint32_t* sums, const uint8_t* add, const uint8_t* drop, int32_t W) {
  uint32_t* s = sums + kAltBoxRadius;
  for (int32_t x = 0; x < W; ++x) s[x] = s[x] + add[x] - drop[x];
}

// The border entries repeat the sums of columns 0 and W - 1.
inline void altRepeatBorderSums(uint32_t* sums, int32_t W) {
  for (int32_t i = 0; i < kAltBoxRadius; ++i) {
    sums[i] = sums[kAltBoxRadius];
    sums[W + kAltBoxRadius + i] = sums[W + kAltBoxRadius - 1];
  }
}

inline int32_t clampRow(int32_t r, int32_t H) { return r < 0 ? 0 : (r > H - 1 ? H - 1 : r); }

}  // namespace

int32_t altBoxMean33(CvxMemHandle mem, uint8_t* plane, int32_t W, int32_t H, int32_t pitch,
                     const uint8_t* keep, int32_t keepPitch) {
  if (plane == nullptr || keep == nullptr || W < 1 || H < 1 || pitch < W) return HDR_ERR_PARAM;
  const int64_t bytes = int64_t(H) * pitch;
  uint8_t* copy = static_cast<uint8_t*>(imgMemAlloc(mem, bytes));
  uint32_t* sums = imgMemAllocZeroed<uint32_t>(mem, int64_t(W) + 2 * kAltBoxRadius);
  if (copy == nullptr || sums == nullptr) {
    imgMemRelease(mem, copy);
    imgMemRelease(mem, sums);
    return HDR_ERR_NOMEM;
  }
  CvxMemCpy(copy, plane, size_t(bytes));
  auto row = [&](int32_t r) { return copy + int64_t(r) * pitch; };

  // Rows -16 .. 16 around row 0, rows outside the plane repeating its edge.
  for (int32_t r = -kAltBoxRadius; r <= kAltBoxRadius; ++r) altAddRow(sums, row(clampRow(r, H)), W);
  altRepeatBorderSums(sums, W);

  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* v = row(y);
    const uint8_t* k = keep + int64_t(y) * keepPitch;
    uint8_t* out = plane + int64_t(y) * pitch;
    uint32_t s = 0;
    for (int32_t i = 0; i < kSide; ++i) s += sums[i];
    for (int32_t x = 0; x < W; ++x) {
      const int32_t m = int32_t((15 * s) >> 14);
      const int32_t value = (v[x] * k[x] + m * (256 - k[x]) + 128) >> 8;
      out[x] = uint8_t(value > 255 ? 255 : value);
      // Entry x + 33 is column x + 17; sliding past the last column would
      // read one entry beyond the row.
      if (x + 1 < W) s = s + sums[x + kSide] - sums[x];
    }
    if (y + 1 < H) {
      altSlideRow(sums, row(clampRow(y + kAltBoxRadius + 1, H)),
                  row(clampRow(y - kAltBoxRadius, H)), W);
      altRepeatBorderSums(sums, W);
    }
  }
  imgMemRelease(mem, copy);
  imgMemRelease(mem, sums);
  return HDR_OK;
}
