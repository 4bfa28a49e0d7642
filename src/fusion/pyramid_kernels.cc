// pyramid_kernels.cc: REDUCE, EXPAND and the three-image blends. The
// interior loops are plain per-sample code with loop-invariant rounding, so
// the compiler vectorises them (eight 16-bit lanes on NEON); the edges are
// handled once, outside them.
#include "fusion/pyramid_kernels.h"

#include "fusion/bands.h"
#include "image/numeric.h"

namespace {

// Vertical taps of one source column: 1, 2, 1 on rows r0, r1, r2, or 1, 1 on
// r0 and r1.
template <bool kRows3>
inline int32_t verticalTaps(const int16_t* r0, const int16_t* r1, const int16_t* r2, int32_t c) {
  if constexpr (kRows3) {
    return r0[c] + 2 * r1[c] + r2[c];
  } else {
    (void)r2;
    return r0[c] + r1[c];
  }
}

// One output row of REDUCE from its two or three source rows. With three
// row taps (weight 4) the interior is S = 16, an edge column S = 8; with two
// (weight 2) the interior is S = 8 and an edge column a corner, S = 4,
// unrounded only at the top-left sample (top).
template <bool kRows3>
void reduceRow(const int16_t* r0, const int16_t* r1, const int16_t* r2, int32_t width, bool top,
               int16_t* d) {
  constexpr int32_t kInnerBias = kRows3 ? 2 : 4;
  constexpr int32_t kInnerShift = kRows3 ? 4 : 3;
  constexpr int32_t kEdgeBias = kRows3 ? 4 : 2;
  constexpr int32_t kEdgeShift = kRows3 ? 3 : 2;
  const int32_t outWidth = (width + 1) >> 1;
  const int32_t second = width > 1 ? 1 : 0;  // a one-sample row repeats it
  const int32_t first = verticalTaps<kRows3>(r0, r1, r2, 0) + verticalTaps<kRows3>(r0, r1, r2, second);
  d[0] = int16_t(top ? first >> 2 : (first + kEdgeBias) >> kEdgeShift);
  // Interior outputs x have 2x + 1 <= width - 1.
  const int32_t innerEnd = width >= 2 ? (width - 2) / 2 + 1 : 1;
  for (int32_t x = 1; x < innerEnd; ++x) {
    const int32_t sum = verticalTaps<kRows3>(r0, r1, r2, 2 * x - 1) +
                        2 * verticalTaps<kRows3>(r0, r1, r2, 2 * x) +
                        verticalTaps<kRows3>(r0, r1, r2, 2 * x + 1);
    d[x] = int16_t((sum + kInnerBias) >> kInnerShift);
  }
  if ((width & 1) != 0 && outWidth > 1) {
    const int32_t x = outWidth - 1;
    const int32_t sum =
        verticalTaps<kRows3>(r0, r1, r2, 2 * x - 1) + verticalTaps<kRows3>(r0, r1, r2, 2 * x);
    d[x] = int16_t((sum + kEdgeBias) >> kEdgeShift);
  }
}

// An even EXPAND row from source row s: s[i] and (s[i] + s[i + 1]) >> 1.
void expandEvenRow(const int16_t* s, int32_t srcWidth, int32_t width, int16_t* d) {
  for (int32_t i = 0; i < srcWidth - 1; ++i) {
    d[2 * i] = s[i];
    d[2 * i + 1] = int16_t((s[i] + s[i + 1]) >> 1);
  }
  const int32_t last = srcWidth - 1;
  d[2 * last] = s[last];
  if (2 * last + 1 < width) d[2 * last + 1] = s[last];
}

// An odd EXPAND row between source rows s0 and s1.
void expandOddRow(const int16_t* s0, const int16_t* s1, int32_t srcWidth, int32_t width,
                  int16_t* d) {
  for (int32_t i = 0; i < srcWidth - 1; ++i) {
    d[2 * i] = int16_t((s0[i] + s1[i] + 1) >> 1);
    d[2 * i + 1] = int16_t((s0[i] + s0[i + 1] + s1[i] + s1[i + 1] + 2) >> 2);
  }
  const int32_t last = srcWidth - 1;
  const int16_t v = int16_t((s0[last] + s1[last] + 1) >> 1);
  d[2 * last] = v;
  if (2 * last + 1 < width) d[2 * last + 1] = v;
}

// num / den truncated toward zero; the 32-bit division where num fits it
// (den is even and never -1).
inline int64_t divideTrunc(int64_t num, int32_t den) {
  if (num >= INT32_MIN && num <= INT32_MAX) return int32_t(num) / den;
  return num / den;
}

}  // namespace

void fusReduceS16(const int16_t* src, int32_t srcPitch, int32_t width, int32_t height,
                  int16_t* dst, int32_t dstPitch) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  const int32_t outHeight = (height + 1) >> 1;
  auto row = [&](int32_t y) { return src + int64_t(y) * srcPitch; };
  for (int32_t y = 0; y < outHeight; ++y) {
    int16_t* d = dst + int64_t(y) * dstPitch;
    if (y == 0) {
      reduceRow<false>(row(0), row(height > 1 ? 1 : 0), nullptr, width, true, d);
    } else if (2 * y + 1 <= height - 1) {
      reduceRow<true>(row(2 * y - 1), row(2 * y), row(2 * y + 1), width, false, d);
    } else {
      reduceRow<false>(row(2 * y - 1), row(2 * y), nullptr, width, false, d);
    }
  }
}

void fusExpandS16(int16_t* dst, int32_t dstPitch, int32_t width, int32_t height,
                  const int16_t* src, int32_t srcPitch) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  const int32_t srcWidth = (width + 1) >> 1, srcHeight = (height + 1) >> 1;
  for (int32_t j = 0; j < srcHeight; ++j) {
    const int16_t* s0 = src + int64_t(j) * srcPitch;
    int16_t* even = dst + int64_t(2 * j) * dstPitch;
    expandEvenRow(s0, srcWidth, width, even);
    if (2 * j + 1 >= height) break;
    int16_t* odd = dst + int64_t(2 * j + 1) * dstPitch;
    if (j < srcHeight - 1) {
      expandOddRow(s0, s0 + srcPitch, srcWidth, width, odd);
    } else {
      for (int32_t x = 0; x < width; ++x) odd[x] = even[x];
    }
  }
}

void fusBlend3S16(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst,
                  int32_t width, int32_t height, int32_t pitch, const int16_t* wa,
                  const int16_t* wb, const int16_t* wc, int32_t weightPitch, const ImgRect* rect) {
  if (a == nullptr || b == nullptr || c == nullptr || dst == nullptr || wa == nullptr ||
      wb == nullptr || wc == nullptr) {
    return;
  }
  int32_t x0 = 0, y0 = 0, x1 = width, y1 = height;
  if (rect != nullptr) {
    x0 = imgClampI32(rect->left, 0, width);
    y0 = imgClampI32(rect->top, 0, height);
    x1 = imgClampI32(rect->right, 0, width);
    y1 = imgClampI32(rect->bottom, 0, height);
  }
  for (int32_t y = y0; y < y1; ++y) {
    const int64_t p = int64_t(y) * pitch, q = int64_t(y) * weightPitch;
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t ka = wa[q + x], kb = wb[q + x], kc = wc[q + x];
      const int32_t s = ka + kb + kc;
      if (s == 0) {
        dst[p + x] = c[p + x];
        continue;
      }
      // Three products of 16-bit samples can pass 2^31: 64-bit sum.
      const int64_t num =
          s + 2 * (int64_t(ka) * a[p + x] + int64_t(kb) * b[p + x] + int64_t(kc) * c[p + x]);
      dst[p + x] = int16_t(divideTrunc(num, 2 * s));
    }
  }
}

void* fusBlend3S16Task(void* task) {
  const Blend3Task* t = static_cast<const Blend3Task*>(task);
  fusBlend3S16(t->a, t->b, t->c, t->dst, t->width, t->height, t->pitch, t->wa, t->wb, t->wc,
               t->weightPitch, t->rect);
  return nullptr;
}

void fusBlend3S16Bands(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* dst,
                       int32_t width, int32_t height, int32_t pitch, const int16_t* wa,
                       const int16_t* wb, const int16_t* wc, int32_t weightPitch) {
  ImgRect rects[kFusBands];
  Blend3Task tasks[kFusBands];
  void* args[kFusBands];
  fusBandRects(width, height, rects);
  for (int32_t i = 0; i < kFusBands; ++i) {
    tasks[i] = Blend3Task{a, b, c, dst, width, height, pitch, wa, wb, wc, weightPitch, &rects[i]};
    args[i] = &tasks[i];
  }
  fusRunBands(fusBlend3S16Task, args);
}

namespace {

// Calls put(i, s, sum, c) for every pixel of a three-image 8-bit blend, with
// i its offset in the images, s the weight sum and sum the weighted sum.
template <typename Put>
void blend3U8Pixels(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t width,
                    int32_t height, int32_t pitch, const uint8_t* wa, const uint8_t* wb,
                    const uint8_t* wc, int32_t weightPitch, Put put) {
  for (int32_t y = 0; y < height; ++y) {
    const int64_t p = int64_t(y) * pitch, q = int64_t(y) * weightPitch;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t ka = wa[q + x], kb = wb[q + x], kc = wc[q + x];
      put(p + x, ka + kb + kc, ka * a[p + x] + kb * b[p + x] + kc * c[p + x], c[p + x]);
    }
  }
}

}  // namespace

void fusBlend3U8(const uint8_t* a, const uint8_t* b, const uint8_t* c, uint8_t* dst,
                 int32_t width, int32_t height, int32_t pitch, const uint8_t* wa,
                 const uint8_t* wb, const uint8_t* wc, int32_t weightPitch) {
  if (a == nullptr || b == nullptr || c == nullptr || dst == nullptr || wa == nullptr ||
      wb == nullptr || wc == nullptr) {
    return;
  }
  blend3U8Pixels(a, b, c, width, height, pitch, wa, wb, wc, weightPitch,
                 [dst](int64_t i, int32_t s, int32_t sum, int32_t third) {
                   dst[i] = s == 0 ? uint8_t(third) : imgClampU8((2 * sum + s) / (2 * s));
                 });
}

void fusBlend3To10(CvxMemHandle mem, const uint8_t* a, const uint8_t* b, const uint8_t* c,
                   uint8_t* dstHigh, uint8_t* dstLow, int32_t width, int32_t height, int32_t pitch,
                   const uint8_t* wa, const uint8_t* wb, const uint8_t* wc, int32_t weightPitch) {
  (void)mem;
  if (a == nullptr || b == nullptr || c == nullptr || dstHigh == nullptr || dstLow == nullptr ||
      wa == nullptr || wb == nullptr || wc == nullptr) {
    return;
  }
  blend3U8Pixels(a, b, c, width, height, pitch, wa, wb, wc, weightPitch,
                 [dstHigh, dstLow](int64_t i, int32_t s, int32_t sum, int32_t third) {
                   const int32_t v = s == 0 ? 4 * third : (s + 8 * sum) / (2 * s);
                   dstHigh[i] = uint8_t(v >> 8);
                   dstLow[i] = uint8_t(v & 255);
                 });
}
