// integral.cc: level and patch integrals, block means, integer square roots.
#include "facedetect/integral.h"

#include <type_traits>

namespace {

template <typename T>
inline T* fdRow(void* base, int32_t pitch, int32_t y) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + int64_t(pitch) * y);
}

template <typename T>
inline const T* fdRow(const void* base, int32_t pitch, int32_t y) {
  return reinterpret_cast<const T*>(static_cast<const uint8_t*>(base) + int64_t(pitch) * y);
}

// Integral of a u8 image (of its squared pixels for kSquared) into T
// elements: row 0 and column 0 zero, each row its running row sum added to
// the row above. Sums wrap in the unsigned type of T's width: modulo 2^16 for
// the level integral, 2^32 for squares; a patch's sums stay exact.
template <typename T, bool kSquared>
void fdIntegralRows(const uint8_t* src, int32_t srcPitch, T* dst, int32_t dstPitch, int32_t width,
                    int32_t height) {
  using U = std::make_unsigned_t<T>;
  T* row0 = fdRow<T>(dst, dstPitch, 0);
  for (int32_t x = 0; x <= width; ++x) row0[x] = 0;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + int64_t(srcPitch) * y;
    const T* above = fdRow<T>(dst, dstPitch, y);
    T* out = fdRow<T>(dst, dstPitch, y + 1);
    U sum = 0;
    out[0] = 0;
    for (int32_t x = 0; x < width; ++x) {
      sum = U(sum + (kSquared ? FD_SQUARE_TABLE[s[x]] : s[x]));
      out[x + 1] = T(U(U(above[x + 1]) + sum));
    }
  }
}

}  // namespace

void fdIntegralSq(const uint8_t* src, int32_t srcPitch, int16_t* integral, int32_t integralPitch,
                  int32_t* squares, int32_t squaresPitch, int32_t width, int32_t height) {
  fdIntegralRows<int16_t, false>(src, srcPitch, integral, integralPitch, width, height);
  if (squares != nullptr)
    fdIntegralRows<int32_t, true>(src, srcPitch, squares, squaresPitch, width, height);
}

void fdBlockSums(FdImage* plane, const FdImage* integral, int32_t width, int32_t height, int32_t k,
                 int32_t x0, int32_t y0) {
  int32_t n = 1 << k;
  if (height < n) return;
  int32_t last = width - n;  // last column with a whole block
  for (int32_t y = 0; y <= height - n; ++y) {
    const int16_t* top = fdRow<int16_t>(integral->data, integral->step, y0 + y) + x0;
    const int16_t* bottom = fdRow<int16_t>(integral->data, integral->step, y0 + y + n) + x0;
    uint8_t* out = plane->data + int64_t(plane->step) * y;
    for (int32_t x = 0; x <= last; ++x) {
      // Stored values read sign-extended; the sum is exact modulo 2^16.
      int32_t t = int32_t(top[x]) - int32_t(top[x + n]) + int32_t(bottom[x + n]) -
                  int32_t(bottom[x]);
      out[x] = uint8_t(t >> (2 * k));
    }
    for (int32_t x = last + 1 > 0 ? last + 1 : 0; x < width; ++x) out[x] = 0;
  }
}

void fdIntegralPatch(const FdImage* patch, FdImage* integral, FdImage* squares) {
  if (patch == nullptr || integral == nullptr || patch->data == nullptr ||
      integral->data == nullptr || patch->depth != FD_DEPTH_8U || patch->channels != 1)
    return;
  int32_t w = patch->width;
  int32_t h = patch->height;
  if (integral->width != w + 1 || integral->height != h + 1 || integral->depth != FD_DEPTH_32S)
    return;
  if (squares != nullptr && (squares->data == nullptr || squares->depth != FD_DEPTH_32S ||
                             squares->width < w + 1 || squares->height < h + 1))
    return;
  fdIntegralRows<int32_t, false>(patch->data, patch->step, reinterpret_cast<int32_t*>(integral->data),
                                 integral->step, w, h);
  if (squares != nullptr)
    fdIntegralRows<int32_t, true>(patch->data, patch->step,
                                  reinterpret_cast<int32_t*>(squares->data), squares->step, w, h);
}

int32_t fdIsqrt32(int32_t v) {
  const int32_t* t = FD_SQRT_TABLE.data();
  if (v < 0) return -1;
  if (v < 256) return t[v] >> 4;
  if (v < 1024) return t[v >> 2] >> 3;
  if (v < 4096) return t[v >> 4] >> 2;
  if (v < 16384) return t[v >> 6] >> 1;
  if (v < (1 << 16)) return t[v >> 8];
  if (v < (1 << 18)) return t[v >> 10] * 2;
  if (v < (1 << 20)) return t[v >> 12] * 4;
  if (v < (1 << 22)) return t[v >> 14] * 8;
  if (v < (1 << 24)) return t[v >> 16] * 16;
  if (v < (1 << 26)) return t[v >> 18] * 32;
  if (v < (1 << 28)) return t[v >> 20] * 64;
  if (v < (1 << 30)) return t[v >> 22] * 128;
  return t[v >> 24] * 256;
}

// Two bits of the radicand per step, from the highest pair down.
uint32_t fdIsqrt64(uint64_t v) {
  uint64_t rest = v;
  uint64_t root = 0;
  uint64_t bit = uint64_t(1) << 62;
  while (bit > rest) bit >>= 2;
  while (bit != 0) {
    if (rest >= root + bit) {
      rest -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return uint32_t(root);
}
