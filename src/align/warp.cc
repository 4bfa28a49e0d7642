// warp.cc: the block-wise perspective warp: block size, the integer
// translation shortcut, corner mapping, clipping and the per-format driver.
#include "align/warp.h"

#include "align/homography.h"
#include "image/copy.h"
#include "image/numeric.h"

namespace {

// Largest side the warp takes: keeps corner positions in sixteenths, and
// their displacements, inside i32.
constexpr int32_t kMaxSide = 1 << 24;
// Mapped corners saturate here (sixteenths, about 33 million pixels), so a
// near-vanishing denominator cannot overflow the integer arithmetic.
constexpr double kMappedLimit = double(1 << 29);

using BlockKernel = void (*)(const PlanarImage*, PlanarImage*, int32_t, int32_t, const int32_t*,
                             const int32_t*, int32_t, const ImgRect*);

// The kernel families of the source formats.
enum class Family { kNone, kYuv444, kGray, kNv, kBayer, kPacked48 };

// The kernel family of a format code; kNone when it has no kernel.
Family FamilyOf(uint32_t format) {
  switch (format) {
    case IMG_FMT_YUV444P: return Family::kYuv444;
    case IMG_FMT_GRAY8: return Family::kGray;
    case IMG_FMT_NV12:
    case IMG_FMT_NV21: return Family::kNv;
    case IMG_FMT_BAYER16_RGGB: return Family::kBayer;
    case IMG_FMT_PACKED48: return Family::kPacked48;
    default: return Family::kNone;
  }
}

// The block kernel of a family; null for kNone.
BlockKernel KernelOf(Family f) {
  switch (f) {
    case Family::kYuv444: return alnWarpBlockYuv444;
    case Family::kGray: return alnWarpBlockGray;
    case Family::kNv: return alnWarpBlockNv;
    case Family::kBayer: return alnWarpBlockBayer16;
    case Family::kPacked48: return alnWarpBlockPacked48;
    default: return nullptr;
  }
}

// Plane i exists and its pitch holds rowBytes.
bool PlaneOk(const PlanarImage* img, int32_t i, int64_t rowBytes) {
  return img->plane[i] != nullptr && int64_t(img->pitch[i]) >= rowBytes;
}

// The planes the kernel of family f touches exist with pitches that hold a
// row (an NV chroma row holds ceil(width / 2) pairs).
bool PlanesOk(const PlanarImage* img, Family f) {
  const int64_t w = img->width;
  switch (f) {
    case Family::kYuv444: return PlaneOk(img, 0, w) && PlaneOk(img, 1, w) && PlaneOk(img, 2, w);
    case Family::kGray: return PlaneOk(img, 0, w);
    case Family::kNv: return PlaneOk(img, 0, w) && (img->height < 2 || PlaneOk(img, 1, (w + 1) & ~1));
    case Family::kBayer: return PlaneOk(img, 0, 2 * w);
    case Family::kPacked48: return PlaneOk(img, 0, 6 * w);
    default: return false;
  }
}

// 64-bit min and max for the clipping arithmetic.
inline int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }
inline int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

// Floor and ceiling of num / den for den > 0.
inline int64_t FloorDiv(int64_t num, int64_t den) {
  int64_t q = num / den;
  return (num % den != 0 && num < 0) ? q - 1 : q;
}
inline int64_t CeilDiv(int64_t num, int64_t den) {
  int64_t q = num / den;
  return (num % den != 0 && num > 0) ? q + 1 : q;
}

// First local index (0..) at which the edge from e0 (index 0) to e1 (index
// B) reaches 0; only meaningful for e0 < 0 < ... with e1 > e0.
inline int64_t FirstInside(int64_t e0, int64_t e1, int64_t B) { return CeilDiv(-e0 * B, e1 - e0); }
// Last local index at which that edge is still below lim (e1 > e0).
inline int64_t LastInside(int64_t e0, int64_t e1, int64_t lim, int64_t B) {
  return FloorDiv((lim - e0) * B - 1, e1 - e0);
}

// The pure-translation copy: the source rectangle S that stays inside the
// image moves to S - shift. Bayer frames take it only for even shifts, which
// keep the colour cell, and the 48-bit format not at all (the rectangle
// copies do not handle it); those warp by blocks instead.
bool TranslationCopies(Family f, int64_t sx, int64_t sy) {
  if (f == Family::kPacked48) return false;
  if (f == Family::kBayer) return (sx & 1) == 0 && (sy & 1) == 0;
  return true;
}

// Copies for a whole-pixel shift (sx, sy), inside rect when given (already
// inside the image); valid receives the destination rectangle written.
int32_t CopyTranslated(const PlanarImage* src, PlanarImage* dst, const ImgRect* rect,
                       int64_t sx, int64_t sy, ImgRect* valid) {
  const int64_t W = dst->width, H = dst->height;
  const bool whole = rect == nullptr || (rect->left == 0 && rect->top == 0 && rect->right == W &&
                                         rect->bottom == H);
  if (sx == 0 && sy == 0 && whole) {
    *valid = {0, 0, int32_t(W), int32_t(H)};
    return imgCopy(dst, src);
  }
  const int64_t l = rect ? rect->left : 0, tp = rect ? rect->top : 0;
  const int64_t r = rect ? rect->right : W, b = rect ? rect->bottom : H;
  const int64_t sl = Max64(l + sx, 0), st = Max64(tp + sy, 0);
  const int64_t sr = Min64(r + sx, W), sb = Min64(b + sy, H);
  if (sr <= sl || sb <= st) {
    *valid = {0, 0, 0, 0};
    return HDR_OK;
  }
  ImgRect from = {int32_t(sl), int32_t(st), int32_t(sr), int32_t(sb)};
  ImgRect to = {int32_t(sl - sx), int32_t(st - sy), int32_t(sr - sx), int32_t(sb - sy)};
  *valid = to;
  return imgCopyRectAligned(dst, &to, src, &from);
}

}  // namespace

int32_t alnBlockExponent(int32_t width, int32_t height) {
  const int32_t L = width > height ? width : height;
  for (int32_t k = 1; k <= 9; ++k) {
    const int32_t blocks = L >> k;
    if (blocks >= 10 && blocks <= 21) return k;
  }
  return 10;
}

int32_t alnIsPureTranslation(const double m[4], const double t[2], const double p[2], int32_t W,
                             int32_t H, int32_t out[4]) {
  // Corners (0, 0), (W, 0), (0, H), (W, H), rounded half away from zero.
  int64_t cx[4], cy[4];
  for (int32_t i = 0; i < 4; ++i) {
    const double X = (i & 1) ? double(W) : 0.0, Y = (i & 2) ? double(H) : 0.0;
    const double w = alnDenominator(p, X, Y);
    double u = X, v = Y;
    if (w > 0.0) {
      double nu, nv;
      alnNumerators(m, t, X, Y, &nu, &nv);
      u = nu / w;
      v = nv / w;
    }
    cx[i] = alnRoundToRange(u, INT32_MIN, INT32_MAX);
    cy[i] = alnRoundToRange(v, INT32_MIN, INT32_MAX);
  }
  const bool pure = cx[0] == cx[2] && cx[1] == cx[3] && cy[0] == cy[1] && cy[2] == cy[3] &&
                    cx[1] - cx[0] == W && cy[2] - cy[0] == H;
  if (!pure) return 0;
  if (out != nullptr) {
    out[0] = int32_t(cx[0]);
    out[1] = int32_t(cy[0]);
    out[2] = int32_t(cx[3]);
    out[3] = int32_t(cy[3]);
  }
  return 1;
}

void alnMapBlockCorners(int32_t bx, int32_t by, int32_t k, const double m[4], const double t[2],
                        const double p[2], int32_t cornerX[4], int32_t cornerY[4],
                        int32_t mappedX[4], int32_t mappedY[4], int32_t dx[4], int32_t dy[4]) {
  const int64_t B = int64_t(1) << k;
  for (int32_t i = 0; i < 4; ++i) {
    const int64_t X = (int64_t(bx) + (i & 1)) * B, Y = (int64_t(by) + ((i >> 1) & 1)) * B;
    const int32_t lim = int32_t(kMappedLimit);
    cornerX[i] = int32_t(16 * X);
    cornerY[i] = int32_t(16 * Y);
    const double w = alnDenominator(p, double(X), double(Y));
    if (w > 0.0) {
      double nu, nv;
      alnNumerators(m, t, double(X), double(Y), &nu, &nv);
      mappedX[i] = imgTruncToRange(16.0 * nu / w, -lim, lim);
      mappedY[i] = imgTruncToRange(16.0 * nv / w, -lim, lim);
    } else {
      mappedX[i] = cornerX[i];
      mappedY[i] = cornerY[i];
    }
    dx[i] = mappedX[i] - cornerX[i];
    dy[i] = mappedY[i] - cornerY[i];
  }
}

int32_t alnClipBlock(int32_t bx, int32_t by, int32_t W, int32_t H, int32_t k, const int32_t dx[4],
                     const int32_t dy[4], int32_t mappedX[4], int32_t mappedY[4], ImgRect* sub,
                     ImgRect* valid) {
  const int64_t B = int64_t(1) << k;
  const int64_t left = int64_t(bx) * B, top = int64_t(by) * B;
  const int64_t bw = Min64(B, W - left), bh = Min64(B, H - top);
  int64_t X[4], Y[4];
  for (int32_t i = 0; i < 4; ++i) {
    X[i] = 16 * (left + (i & 1) * B) + dx[i];
    Y[i] = 16 * (top + ((i >> 1) & 1) * B) + dy[i];
    mappedX[i] = int32_t(X[i]);
    mappedY[i] = int32_t(Y[i]);
  }
  if (valid == nullptr) return ALN_CLIP_FOLDED;
  if (X[0] >= X[1] || X[2] >= X[3] || Y[0] >= Y[2] || Y[1] >= Y[3]) return ALN_CLIP_FOLDED;
  const int64_t W16 = 16 * (int64_t(W) - 1), H16 = 16 * (int64_t(H) - 1);

  // Rows from the left (0, 2) and right (1, 3) edges, columns from the top
  // (0, 1) and bottom (2, 3) edges: source positions must stay in [0, W16)
  // and [0, H16), so that every sample has its right and lower neighbour.
  int64_t r0 = 0, rl = bh - 1, c0 = 0, cl = bw - 1;
  if (Y[0] < 0) r0 = Max64(r0, FirstInside(Y[0], Y[2], B));
  if (Y[1] < 0) r0 = Max64(r0, FirstInside(Y[1], Y[3], B));
  if (Y[2] >= H16) rl = Min64(rl, LastInside(Y[0], Y[2], H16, B));
  if (Y[3] >= H16) rl = Min64(rl, LastInside(Y[1], Y[3], H16, B));
  if (X[0] < 0) c0 = Max64(c0, FirstInside(X[0], X[1], B));
  if (X[2] < 0) c0 = Max64(c0, FirstInside(X[2], X[3], B));
  if (X[1] >= W16) cl = Min64(cl, LastInside(X[0], X[1], W16, B));
  if (X[3] >= W16) cl = Min64(cl, LastInside(X[2], X[3], W16, B));
  int64_t c1 = bw;
  if (X[1] >= W16 || X[3] >= W16) {
    // Ends a group of four one column early, as the four-pixel row loop of
    // this warp always has.
    c1 = cl + 1;
    if ((c1 & 3) == 0) c1 -= 1;
  }

  if (r0 >= bh) valid->top = int32_t(Max64(valid->top, top + bh));
  if (rl + 1 <= 0) valid->bottom = int32_t(Min64(valid->bottom, top));
  if (c0 >= bw) {
    valid->left = int32_t(Max64(valid->left, left + bw));
    if (c1 <= 0) valid->right = int32_t(Min64(valid->right, left));
    return ALN_CLIP_OUTSIDE;
  }
  if (c1 <= 0) {
    valid->right = int32_t(Min64(valid->right, left));
    return ALN_CLIP_OUTSIDE;
  }
  if (r0 >= rl + 1 || c0 >= c1) return ALN_CLIP_OUTSIDE;
  *sub = {int32_t(c0), int32_t(r0), int32_t(c1), int32_t(rl + 1)};
  if (c0 > 0) valid->left = int32_t(Max64(valid->left, left + c0));
  if (r0 > 0) valid->top = int32_t(Max64(valid->top, top + r0));
  if (c1 < bw) valid->right = int32_t(Min64(valid->right, left + c1));
  if (rl + 1 < bh) valid->bottom = int32_t(Min64(valid->bottom, top + rl + 1));
  return ALN_CLIP_WARP;
}

int32_t alnWarpPerspective(const PlanarImage* src, PlanarImage* dst, const double m[4],
                           const double t[2], const double p[2], const ImgRect* rect,
                           ImgRect* validRect) {
  if (src == nullptr || dst == nullptr || m == nullptr || t == nullptr || p == nullptr)
    return HDR_ERR_PARAM;
  const int32_t W = dst->width, H = dst->height;
  if (src->width != W || src->height != H || src->format != dst->format || W < 1 || H < 1 ||
      W > kMaxSide || H > kMaxSide)
    return HDR_ERR_PARAM;
  const Family family = FamilyOf(src->format);
  if (family == Family::kNone) return HDR_ERR_FORMAT;
  if (!PlanesOk(src, family) || !PlanesOk(dst, family)) return HDR_ERR_PARAM;

  // A rectangle is taken inside the image; an empty one writes nothing.
  ImgRect R = {0, 0, W, H};
  if (rect != nullptr) {
    R.left = imgClampI32(rect->left, 0, W);
    R.top = imgClampI32(rect->top, 0, H);
    R.right = imgClampI32(rect->right, R.left, W);
    R.bottom = imgClampI32(rect->bottom, R.top, H);
  }
  const ImgRect* clip = rect != nullptr ? &R : nullptr;
  ImgRect valid = {0, 0, W, H};

  int32_t shift[4];
  if (alnIsPureTranslation(m, t, p, W, H, shift) && TranslationCopies(family, shift[0], shift[1])) {
    int32_t rc = CopyTranslated(src, dst, clip, shift[0], shift[1], &valid);
    if (rc != HDR_OK) return rc;
    if (validRect != nullptr) *validRect = valid;
    return ALN_WARP_DONE;
  }

  const BlockKernel kernel = KernelOf(family);
  const int32_t k = alnBlockExponent(W, H);
  const int32_t B = 1 << k;
  const int32_t bx0 = R.left >> k, by0 = R.top >> k;
  const int32_t bx1 = (R.right - 1) >> k, by1 = (R.bottom - 1) >> k;  // inclusive
  const bool empty = R.right <= R.left || R.bottom <= R.top;
  for (int32_t by = by0; !empty && by <= by1; ++by) {
    for (int32_t bx = bx0; bx <= bx1; ++bx) {
      int32_t cornerX[4], cornerY[4], mappedX[4], mappedY[4], dx[4], dy[4];
      alnMapBlockCorners(bx, by, k, m, t, p, cornerX, cornerY, mappedX, mappedY, dx, dy);
      ImgRect sub;
      if (alnClipBlock(bx, by, W, H, k, dx, dy, mappedX, mappedY, &sub, &valid) != ALN_CLIP_WARP)
        continue;
      if (clip != nullptr) {
        // Only the part of the block inside the rectangle is written.
        sub.left = imgClampI32(R.left - bx * B, sub.left, INT32_MAX);
        sub.top = imgClampI32(R.top - by * B, sub.top, INT32_MAX);
        sub.right = imgClampI32(R.right - bx * B, INT32_MIN, sub.right);
        sub.bottom = imgClampI32(R.bottom - by * B, INT32_MIN, sub.bottom);
        if (sub.right <= sub.left || sub.bottom <= sub.top) continue;
      }
      kernel(src, dst, bx * B, by * B, dx, dy, k, &sub);
    }
  }
  if (validRect != nullptr) *validRect = valid;
  return ALN_WARP_DONE;
}
