// descriptor.cc: 256-bit point descriptors from 7 x 7 box sums of a clamped
// 37 x 37 patch, and their Hamming distance.
#include "align/descriptor.h"

#include <string.h>

namespace {

// Patch of 37 x 37 pixels centred on the point; its integral table has one
// more row and column of zeros.
constexpr int32_t kPatch = 37;
constexpr int32_t kHalf = 18;
constexpr int32_t kTable = kPatch + 1;

// Clamps a 64-bit coordinate to 0..size - 1 (size > 0).
inline int32_t clampCoord(int64_t v, int32_t size) {
  return v < 0 ? 0 : (v >= size ? size - 1 : int32_t(v));
}

// Sum of the 7 x 7 patch pixels centred on patch pixel (18 + ox, 18 + oy).
inline int32_t boxSum(const int32_t (*S)[kTable], int32_t ox, int32_t oy) {
  return S[22 + oy][22 + ox] + S[15 + oy][15 + ox] - S[15 + oy][22 + ox] - S[22 + oy][15 + ox];
}

}  // namespace

// The patch is read through clamped row pointers and column indices, so a
// point near or beyond the border reads only plane pixels.
uint8_t* alnDescribePoint(const uint8_t* plane, int32_t stride, int32_t width, int32_t height,
                          int32_t x, int32_t y, uint8_t out[ALN_DESC_BYTES]) {
  if (plane == nullptr || out == nullptr || width <= 0 || height <= 0) return nullptr;
  int32_t cols[kPatch];
  for (int32_t i = 0; i < kPatch; ++i) cols[i] = clampCoord(int64_t(x) - kHalf + i, width);
  int32_t S[kTable][kTable];
  for (int32_t c = 0; c < kTable; ++c) S[0][c] = 0;
  for (int32_t r = 0; r < kPatch; ++r) {
    const uint8_t* row = plane + int64_t(clampCoord(int64_t(y) - kHalf + r, height)) * stride;
    int32_t rowSum = 0;
    S[r + 1][0] = 0;
    for (int32_t c = 0; c < kPatch; ++c) {
      rowSum += row[cols[c]];
      S[r + 1][c + 1] = S[r][c + 1] + rowSum;
    }
  }
  for (int32_t j = 0; j < ALN_DESC_BYTES; ++j) {
    uint32_t byte = 0;
    for (int32_t k = 0; k < 8; ++k) {
      const int8_t* p = kAlnOrbPairs[8 * j + k];
      if (boxSum(S, p[2], p[3]) < boxSum(S, p[0], p[1])) byte |= 1u << k;
    }
    out[j] = uint8_t(byte);
  }
  return out;
}

// Population count of the XOR, four 64-bit words at a time.
int32_t alnHamming256(const uint8_t a[ALN_DESC_BYTES], const uint8_t b[ALN_DESC_BYTES]) {
  if (a == nullptr || b == nullptr) return ALN_DESC_PAIRS;
  int32_t bits = 0;
  for (int32_t i = 0; i < ALN_DESC_BYTES; i += 8) {
    uint64_t wa, wb;
    memcpy(&wa, a + i, 8);
    memcpy(&wb, b + i, 8);
    bits += __builtin_popcountll(wa ^ wb);
  }
  return bits;
}
