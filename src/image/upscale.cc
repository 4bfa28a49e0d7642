// upscale.cc: power-of-two bilinear enlargement. Within one block the two
// row interpolations grow by constant column steps, so a sample is
// (base + fx * step) >> 2k with base and step fixed per block; that is the
// same integer as interpolating each row and then between the rows.
//
// The plane functions share the work of rows: each source row is expanded
// across once (A = R[j] (2^k - fx) + R[j + 1] fx for every column) and each
// destination row blends the two expanded rows of its block,
// (A0 (2^k - fracY) + A1 fracY) >> 2k, which equals the row function's
// ((A0 << k) + fracY (A1 - A0)) >> 2k exactly. For 8-bit samples and k up to
// 4 every term fits 16 bits (255 x 2^8 at most), so the blend runs on 16-bit
// lanes; otherwise on 32-bit ones.
#include "image/upscale.h"

#include "image/cell_rows.h"
#include "image/image_row.h"
#include "vantrel_hdr.h"

namespace {

// One past the last interpolated column of a row ending at x1:
// min(x1, (srcWidth - 1) << k).
inline int32_t upscaleSpanEnd(int32_t x1, int32_t srcWidth, int32_t k) {
  const int64_t interpEnd = int64_t(srcWidth - 1) << k;
  return int64_t(x1) < interpEnd ? x1 : int32_t(interpEnd);
}

// Columns start to x1 - 1 repeat the sample left of start; with start 0 (a
// source one sample wide) column 0 interpolated down between rows top and
// bottom stands in.
template <typename T>
void upscaleRightEdge(T* dstRow, int32_t start, int32_t x1, const T* top, const T* bottom,
                      int32_t fracY, int32_t k) {
  if (start >= x1) return;
  T edge;
  if (start > 0) {
    edge = dstRow[start - 1];
  } else {
    const int32_t one = 1 << k;
    const int32_t a = int32_t(top[0]) * one;
    const int32_t b = int32_t(bottom[0]) * one;
    edge = T((a * one + fracY * (b - a)) >> (2 * k));
  }
  for (int32_t c = start; c < x1; ++c) dstRow[c] = edge;
}

// The row function of both sample types; maxShift bounds k.
template <typename T>
void imgUpscaleRow(T* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY, const T* src,
                   int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, int32_t k,
                   int32_t maxShift) {
  if (dstRow == nullptr || src == nullptr || srcWidth < 1 || srcHeight < 1) return;
  if (k < 0 || k > maxShift) return;
  if (x0 < 0) x0 = 0;
  if (x1 <= x0) return;
  if (blockRow < 0) blockRow = 0;
  const int32_t one = 1 << k;
  if (fracY < 0) fracY = 0;
  if (fracY > one - 1) fracY = one - 1;
  if (k == 0) {
    // A plain copy of one source row; the row and the columns are held
    // inside the source.
    const T* s = src + int64_t(blockRow < srcHeight ? blockRow : srcHeight - 1) * srcPitch;
    const int32_t end = x1 < srcWidth ? x1 : srcWidth;
    for (int32_t x = x0; x < end; ++x) dstRow[x] = s[x];
    for (int32_t x = end > x0 ? end : x0; x < x1; ++x) dstRow[x] = s[srcWidth - 1];
    return;
  }
  int32_t r0 = 0, r1 = 0;
  imgUpscaleSourceRows(blockRow, srcHeight, &r0, &r1);
  const T* top = src + int64_t(r0) * srcPitch;
  const T* bottom = src + int64_t(r1) * srcPitch;
  const int32_t shift = 2 * k;
  const int32_t e = upscaleSpanEnd(x1, srcWidth, k);

  int32_t x = x0;
  if (imgFastRows() && x < e) {
    // The same samples from the rows blended down first (cell_rows.h).
    imgCellRow(top, bottom, srcWidth, x >> k, x & (one - 1), e - x, fracY, k, dstRow + x);
    x = e;
  }
  while (x < e) {
    const int32_t j = x >> k;
    const int32_t blockEnd = (j + 1) * one < e ? (j + 1) * one : e;
    // A(fx) = top[j] * 2^k + fx * dTop, B(fx) likewise; the sample is
    // (A * 2^k + fracY * (B - A)) >> 2k = (base + fx * step) >> 2k.
    const int32_t a0 = int32_t(top[j]) * one;
    const int32_t b0 = int32_t(bottom[j]) * one;
    const int32_t dTop = int32_t(top[j + 1]) - int32_t(top[j]);
    const int32_t dBottom = int32_t(bottom[j + 1]) - int32_t(bottom[j]);
    const int32_t base = a0 * one + fracY * (b0 - a0);
    const int32_t step = dTop * one + fracY * (dBottom - dTop);
    const int32_t fx0 = x - j * one;
    T* out = dstRow + x;
    const int32_t count = blockEnd - x;
    for (int32_t i = 0; i < count; ++i) out[i] = T((base + (fx0 + i) * step) >> shift);
    x = blockEnd;
  }
  upscaleRightEdge(dstRow, x0 > e ? x0 : e, x1, top, bottom, fracY, k);
}

// Columns of one strip of the plane functions, so that the two expanded
// rows live on the stack (16 KB at most).
constexpr int32_t kUpscaleStrip = 2048;

// Columns x to end - 1 (inside block j) of an expanded row, out at column x.
template <typename T, typename S>
inline void upscaleExpandPart(const T* row, int32_t j, int32_t x, int32_t end, int32_t k, S* out) {
  const S base = S(int32_t(row[j]) * (1 << k));
  const S step = S(int32_t(row[j + 1]) - int32_t(row[j]));
  const int32_t fx0 = x - (j << k);
  for (int32_t i = 0; i < end - x; ++i) out[i] = S(base + S(fx0 + i) * step);
}

// Expands columns c0 to c1 - 1 (c1 <= (srcWidth - 1) << k) of a source row
// across: out[x - c0] = row[j] (2^k - fx) + row[j + 1] fx, j = x >> k. S may
// be narrower than int: the value always fits it, so wrapping of the
// intermediate terms cancels out. K > 0 is k known when compiling, so that
// the loop over whole blocks vectorises.
template <typename T, typename S, int32_t K>
void upscaleExpandRow(const T* row, int32_t c0, int32_t c1, int32_t k, S* out) {
  if constexpr (K > 0) k = K;
  const int32_t one = 1 << k;
  // Whole blocks jb to je - 1; the partial ones at either end apart.
  const int32_t jb = (c0 + one - 1) >> k, je = c1 >> k;
  if (jb > je) {  // c0 and c1 inside one block
    upscaleExpandPart(row, c0 >> k, c0, c1, k, out);
    return;
  }
  if (c0 < (jb << k)) upscaleExpandPart(row, c0 >> k, c0, jb << k, k, out);
  S* o = out + ((jb << k) - c0);
  for (int32_t j = jb; j < je; ++j) {
    const S base = S(int32_t(row[j]) * (1 << k));
    const S step = S(int32_t(row[j + 1]) - int32_t(row[j]));
    for (int32_t i = 0; i < one; ++i) o[i] = S(base + S(i) * step);
    o += one;
  }
  if ((je << k) < c1) upscaleExpandPart(row, je, je << k, c1, k, out + ((je << k) - c0));
}

// One destination strip of n samples between two expanded rows:
// (a0 (2^k - fracY) + a1 fracY) >> 2k, arithmetic shift. The shift is masked
// to the lane width (it never reaches it) so that 16-bit lanes stay 16-bit;
// kept out of line, where the compiler sees that.
template <typename T, typename S>
__attribute__((noinline)) void upscaleBlendRows(const S* a0, const S* a1, int32_t n,
                                                int32_t fracY, int32_t k, T* out) {
  const S w0 = S((1 << k) - fracY), w1 = S(fracY);
  const int32_t shift = (2 * k) & (8 * int32_t(sizeof(S)) - 1);
  for (int32_t i = 0; i < n; ++i) {
    const S v = S(a0[i] * w0 + a1[i] * w1);
    out[i] = T(S(v >> shift));
  }
}

// The interpolated span [x0, e) of every row from y0 to y1 - 1, strip by
// strip, each source row expanded once per strip; K as for the expansion.
template <typename T, typename S, int32_t K>
void upscaleSpan(T* dst, int32_t dstPitch, const T* src, int32_t srcHeight, int32_t srcPitch,
                 int32_t x0, int32_t e, int32_t y0, int32_t y1, int32_t k) {
  S rows[2][kUpscaleStrip];
  for (int32_t c0 = x0; c0 < e; c0 += kUpscaleStrip) {
    const int32_t n = e - c0 < kUpscaleStrip ? e - c0 : kUpscaleStrip;
    int32_t held[2] = {-1, -1};  // source row in each buffer
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t blockRow = y >> k;
      int32_t need[2];
      imgUpscaleSourceRows(blockRow, srcHeight, &need[0], &need[1]);
      const S* a[2] = {nullptr, nullptr};
      for (int32_t t = 0; t < 2; ++t) {
        for (int32_t b = 0; b < 2; ++b) {
          if (held[b] == need[t]) a[t] = rows[b];
        }
      }
      for (int32_t t = 0; t < 2; ++t) {
        if (a[t] != nullptr) continue;
        // The buffer not holding the other row of the pair takes this one.
        const int32_t b = (a[1 - t] == rows[0]) ? 1 : 0;
        upscaleExpandRow<T, S, K>(src + int64_t(need[t]) * srcPitch, c0, c0 + n, k, rows[b]);
        held[b] = need[t];
        a[t] = rows[b];
        if (need[1 - t] == need[t]) a[1 - t] = rows[b];
      }
      upscaleBlendRows(a[0], a[1], n, y - (blockRow << k), k, dst + int64_t(y) * dstPitch + c0);
    }
  }
}

// The plane function of both sample types: every row of the rectangle
// clipped to the destination as the row function writes it.
template <typename T>
int32_t imgUpscalePlane(T* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, const T* src,
                        int32_t srcWidth, int32_t srcHeight, int32_t srcPitch, const ImgRect* rect,
                        int32_t k, int32_t maxShift) {
  // A destination pitch below its width would put rows over one another and
  // the last one past the plane.
  if (dst == nullptr || src == nullptr || srcWidth < 1 || srcHeight < 1 || srcPitch < srcWidth ||
      dstPitch < dstWidth || k < 0 || k > maxShift) {
    return HDR_ERR_PARAM;
  }
  ImgRect r = rect != nullptr ? *rect : ImgRect{0, 0, dstWidth, dstHeight};
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > dstWidth) r.right = dstWidth;
  if (r.bottom > dstHeight) r.bottom = dstHeight;
  if (r.right <= r.left || r.bottom <= r.top) return HDR_OK;
  if (k == 0) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      imgUpscaleRow(dst + int64_t(y) * dstPitch, r.left, r.right, y, 0, src, srcWidth, srcHeight,
                    srcPitch, 0, maxShift);
    }
    return HDR_OK;
  }
  const int32_t e = upscaleSpanEnd(r.right, srcWidth, k);
  if (e > r.left) {
    // 8-bit samples up to k = 4 on 16-bit lanes, the enlargements in use
    // (k = 2 and 3) with k fixed when compiling.
    using SpanFn = void (*)(T*, int32_t, const T*, int32_t, int32_t, int32_t, int32_t, int32_t,
                            int32_t, int32_t);
    SpanFn span = upscaleSpan<T, int32_t, 0>;
    if constexpr (sizeof(T) == 1) {
      if (k == 2) {
        span = upscaleSpan<T, uint16_t, 2>;
      } else if (k == 3) {
        span = upscaleSpan<T, uint16_t, 3>;
      } else if (k <= 4) {
        span = upscaleSpan<T, uint16_t, 0>;
      }
    }
    span(dst, dstPitch, src, srcHeight, srcPitch, r.left, e, r.top, r.bottom, k);
  }
  if (e < r.right) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const int32_t blockRow = y >> k;
      int32_t r0, r1;
      imgUpscaleSourceRows(blockRow, srcHeight, &r0, &r1);
      upscaleRightEdge(dst + int64_t(y) * dstPitch, r.left > e ? r.left : e, r.right,
                       src + int64_t(r0) * srcPitch, src + int64_t(r1) * srcPitch,
                       y - (blockRow << k), k);
    }
  }
  return HDR_OK;
}

}  // namespace

void imgUpscaleRowU8(uint8_t* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                     int32_t k) {
  imgUpscaleRow(dstRow, x0, x1, blockRow, fracY, src, srcWidth, srcHeight, srcPitch, k,
                kImgUpscaleMaxShiftU8);
}

void imgUpscaleRowU16(int16_t* dstRow, int32_t x0, int32_t x1, int32_t blockRow, int32_t fracY,
                      const int16_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      int32_t k) {
  imgUpscaleRow(dstRow, x0, x1, blockRow, fracY, src, srcWidth, srcHeight, srcPitch, k,
                kImgUpscaleMaxShiftS16);
}

int32_t imgUpscaleU8(uint8_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                     const uint8_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                     const ImgRect* rect, int32_t k) {
  return imgUpscalePlane(dst, dstWidth, dstHeight, dstPitch, src, srcWidth, srcHeight, srcPitch,
                         rect, k, kImgUpscaleMaxShiftU8);
}

int32_t imgUpscaleU16(int16_t* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch,
                      const int16_t* src, int32_t srcWidth, int32_t srcHeight, int32_t srcPitch,
                      const ImgRect* rect, int32_t k) {
  return imgUpscalePlane(dst, dstWidth, dstHeight, dstPitch, src, srcWidth, srcHeight, srcPitch,
                         rect, k, kImgUpscaleMaxShiftS16);
}
