// warp_kernels.cc: the block kernels of the perspective warp, one per source
// format. Each writes the block-local sub-rectangle (exclusive right and
// bottom) whose source positions the clipping kept inside the source: every
// position has its right and lower neighbour in the plane.
#include <string.h>

#include "align/warp.h"
#include "align/warp_kernels.h"
#include "image/image_row.h"

namespace {

// Signed 16-bit sample at a byte offset of a row (any alignment).
inline int32_t Load16(const uint8_t* row, int64_t byteOffset) {
  int16_t v;
  memcpy(&v, row + byteOffset, sizeof v);
  return v;
}

// Stores the low 16 bits of v at a byte offset of a row.
inline void Store16(uint8_t* row, int64_t byteOffset, int32_t v) {
  uint16_t u = uint16_t(uint32_t(v) & 0xFFFFu);
  memcpy(row + byteOffset, &u, sizeof u);
}

// Start of row y of a plane (64-bit offset).
inline const uint8_t* RowOf(const uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + int64_t(y) * pitch;
}

inline uint8_t* RowOf(uint8_t* plane, int32_t pitch, int32_t y) {
  return plane + int64_t(y) * pitch;
}

// Runs fn(y, acc) for each row of the sub-rectangle, acc set for its first
// column.
template <typename Fn>
inline void ForEachBlockRow(int32_t top, const int32_t dx[4], const int32_t dy[4], int32_t k,
                            const ImgRect* sub, Fn fn) {
  for (int32_t r = sub->top; r < sub->bottom; ++r) fn(top + r, alnBlockRowAcc(dx, dy, k, sub->left, r));
}

// Same-colour lattice column (or row) c of parity par clamped into the plane:
// below par it becomes par, above the last index of that parity it becomes
// that index (n is the plane's size in pixels).
inline int32_t ClampLattice(int32_t c, int32_t par, int32_t n) {
  const int32_t last = (n - 1) - (((n - 1) - par) & 1);
  return c < par ? par : (c > last ? last : c);
}

}  // namespace

void alnWarpRow(const uint8_t* src, uint8_t* dstRow, int32_t srcPitch, int32_t y, int32_t x0,
                int32_t x1, int64_t accX, int64_t accY, int64_t stepX, int64_t stepY, int32_t k) {
  alnForEachRowPixel(y, x0, x1, accX, accY, stepX, stepY, k,
                     [&](int32_t x, int32_t sx, int32_t sy, int32_t fx, int32_t fy) {
                       const uint8_t* s0 = RowOf(src, srcPitch, sy) + sx;
                       const uint8_t* s1 = s0 + srcPitch;
                       dstRow[x] = uint8_t(alnBilinear4(s0[0], s0[1], s1[0], s1[1], fx, fy));
                     });
}

namespace {

// Longest block row: blocks are at most 2^10 pixels wide.
constexpr int32_t kMaxBlockRow = 1 << 10;

// Source positions of one block row, shared by the planes: the top-left
// source sample (column sx, row sy) and the fractions fx, fy in sixteenths.
struct WarpRowPositions {
  int32_t sx[kMaxBlockRow];
  int32_t sy[kMaxBlockRow];
  uint8_t fx[kMaxBlockRow];
  uint8_t fy[kMaxBlockRow];
};

// The positions of destination columns x0 to x0 + n - 1 of row y, as
// alnForEachRowPixel steps them. When both ends of the row (the steps are
// linear) and the distance between them keep the accumulators inside 32
// bits, they are stepped in 32 bits, which the compiler runs on vector
// lanes; the same values either way.
void alnWarpRowPositions(int32_t y, int32_t x0, int32_t n, int64_t accX, int64_t accY,
                         int64_t stepX, int64_t stepY, int32_t k, WarpRowPositions* pos) {
  const int32_t whole = 2 * k + 4, frac = 2 * k;
  const int64_t endX = accX + stepX * (n - 1), endY = accY + stepY * (n - 1);
  auto fits = [](int64_t a, int64_t b) {
    return a >= INT32_MIN && a <= INT32_MAX && b >= INT32_MIN && b <= INT32_MAX;
  };
  if (fits(accX, endX) && fits(accY, endY) && fits(endX - accX, endY - accY)) {
    const int32_t ax = int32_t(accX), ay = int32_t(accY);
    const int32_t sx = int32_t(stepX), sy = int32_t(stepY);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t px = ax + i * sx, py = ay + i * sy;
      pos->sx[i] = x0 + i + (px >> whole);
      pos->sy[i] = y + (py >> whole);
      pos->fx[i] = uint8_t((px >> frac) & 15);
      pos->fy[i] = uint8_t((py >> frac) & 15);
    }
    return;
  }
  int32_t i = 0;
  alnForEachRowPixel(y, x0, x0 + n, accX, accY, stepX, stepY, k,
                     [&](int32_t, int32_t sx, int32_t sy, int32_t fx, int32_t fy) {
                       pos->sx[i] = sx;
                       pos->sy[i] = sy;
                       pos->fx[i] = uint8_t(fx);
                       pos->fy[i] = uint8_t(fy);
                       ++i;
                     });
}

// One plane's n samples of a block row from the shared positions: the two
// sample pairs of each position gathered (s00 | s10 << 8 and s01 | s11 << 8),
// then alnBilinear4 on 16-bit lanes. Every term of (16 - fx) left + fx right
// with left = (16 - fy) s00 + fy s01 (and right alike) is at most 65280, so
// the wrapping 16-bit arithmetic gives the exact sum.
void alnWarpRowFromPositions(const uint8_t* src, int32_t pitch, const WarpRowPositions& pos,
                             int32_t n, uint8_t* out) {
  uint16_t upper[kMaxBlockRow], lower[kMaxBlockRow];
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t* s0 = src + int64_t(pos.sy[i]) * pitch + pos.sx[i];
    const uint8_t* s1 = s0 + pitch;
    upper[i] = uint16_t(s0[0] | s0[1] << 8);
    lower[i] = uint16_t(s1[0] | s1[1] << 8);
  }
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t fx = pos.fx[i], fy = pos.fy[i];
    const uint16_t s00 = upper[i] & 255, s10 = upper[i] >> 8;
    const uint16_t s01 = lower[i] & 255, s11 = lower[i] >> 8;
    const uint16_t left = uint16_t(16 * s00 + fy * (s01 - s00));
    const uint16_t right = uint16_t(16 * s10 + fy * (s11 - s10));
    out[i] = uint8_t(uint16_t(16 * left + fx * (right - left)) >> 8);
  }
}

}  // namespace

// The three planes of a row share their source positions; the plain form
// (fast rows off) steps them again for each plane.
void alnWarpBlockYuv444(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                        const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub) {
  const int32_t x0 = left + sub->left, n = sub->right - sub->left;
  if (!imgFastRows() || n > kMaxBlockRow) {
    ForEachBlockRow(top, dx, dy, k, sub, [&](int32_t y, const AlnRowAcc& a) {
      for (int32_t pl = 0; pl < 3; ++pl) {
        alnWarpRow(src->plane[pl], RowOf(dst->plane[pl], dst->pitch[pl], y), src->pitch[pl], y,
                   x0, x0 + n, a.accX, a.accY, a.stepX, a.stepY, k);
      }
    });
    return;
  }
  WarpRowPositions pos;
  ForEachBlockRow(top, dx, dy, k, sub, [&](int32_t y, const AlnRowAcc& a) {
    alnWarpRowPositions(y, x0, n, a.accX, a.accY, a.stepX, a.stepY, k, &pos);
    for (int32_t pl = 0; pl < 3; ++pl) {
      alnWarpRowFromPositions(src->plane[pl], src->pitch[pl], pos, n,
                              RowOf(dst->plane[pl], dst->pitch[pl], y) + x0);
    }
  });
}

void alnWarpBlockGray(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                      const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub) {
  ForEachBlockRow(top, dx, dy, k, sub, [&](int32_t y, const AlnRowAcc& a) {
    alnWarpRow(src->plane[0], RowOf(dst->plane[0], dst->pitch[0], y), src->pitch[0], y,
               left + sub->left, left + sub->right, a.accX, a.accY, a.stepX, a.stepY, k);
  });
}

// On odd destination rows each chroma pair (byte column x & ~1 of chroma row
// y >> 1) is copied from the source pair at byte column (sx + 1) & ~1 of
// chroma row sy >> 1. The even pixel of the pair chooses the source pair; a
// row that starts on an odd column writes its first pair from that pixel.
void alnWarpBlockNv(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                    const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub) {
  const int32_t x0 = left + sub->left, x1 = left + sub->right;
  ForEachBlockRow(top, dx, dy, k, sub, [&](int32_t y, const AlnRowAcc& a) {
    alnWarpRow(src->plane[0], RowOf(dst->plane[0], dst->pitch[0], y), src->pitch[0], y, x0, x1,
               a.accX, a.accY, a.stepX, a.stepY, k);
    if ((y & 1) == 0) return;
    uint8_t* out = RowOf(dst->plane[1], dst->pitch[1], y >> 1);
    alnForEachRowPixel(y, x0, x1, a.accX, a.accY, a.stepX, a.stepY, k,
                       [&](int32_t x, int32_t sx, int32_t sy, int32_t, int32_t) {
                         if ((x & 1) != 0 && x != x0) return;
                         const uint8_t* in = RowOf(src->plane[1], src->pitch[1], sy >> 1) +
                                             ((sx + 1) & ~1);
                         uint8_t* o = out + (x & ~1);
                         o[0] = in[0];
                         o[1] = in[1];
                       });
  });
}

// Each destination pixel of parity (px, py) blends the four source pixels of
// the same parity around its source position: columns cx and cx + 2 with
// cx = ((sx - px) & ~1) + px, rows likewise, weights ((sx - px) & 1) * 8 +
// (fx >> 1) in sixteenths of the two-pixel step. Lattice positions beyond
// the plane are clamped to its last pixel of that colour. Samples are read
// as signed 16-bit values; the low 16 bits of the result are stored.
void alnWarpBlockBayer16(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                         const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub) {
  const int32_t W = src->width, H = src->height;
  ForEachBlockRow(top, dx, dy, k, sub, [&](int32_t y, const AlnRowAcc& a) {
    uint8_t* out = RowOf(dst->plane[0], dst->pitch[0], y);
    const int32_t py = y & 1;
    alnForEachRowPixel(
        y, left + sub->left, left + sub->right, a.accX, a.accY, a.stepX, a.stepY, k,
        [&](int32_t x, int32_t sx, int32_t sy, int32_t fx, int32_t fy) {
          const int32_t px = x & 1;
          const int32_t cx = ((sx - px) & ~1) + px, cy = ((sy - py) & ~1) + py;
          const int32_t wx = ((sx - px) & 1) * 8 + (fx >> 1);
          const int32_t wy = ((sy - py) & 1) * 8 + (fy >> 1);
          const int64_t c0 = 2 * int64_t(ClampLattice(cx, px, W));
          const int64_t c1 = 2 * int64_t(ClampLattice(cx + 2, px, W));
          const uint8_t* r0 = RowOf(src->plane[0], src->pitch[0], ClampLattice(cy, py, H));
          const uint8_t* r1 = RowOf(src->plane[0], src->pitch[0], ClampLattice(cy + 2, py, H));
          Store16(out, 2 * int64_t(x),
                  alnBilinear4(Load16(r0, c0), Load16(r0, c1), Load16(r1, c0), Load16(r1, c1), wx,
                               wy));
        });
  });
}

// Each of the three 16-bit channels with the bilinear sample; signed reads,
// low 16 bits stored.
void alnWarpBlockPacked48(const PlanarImage* src, PlanarImage* dst, int32_t left, int32_t top,
                          const int32_t dx[4], const int32_t dy[4], int32_t k, const ImgRect* sub) {
  ForEachBlockRow(top, dx, dy, k, sub, [&](int32_t y, const AlnRowAcc& a) {
    uint8_t* out = RowOf(dst->plane[0], dst->pitch[0], y);
    alnForEachRowPixel(y, left + sub->left, left + sub->right, a.accX, a.accY, a.stepX, a.stepY, k,
                       [&](int32_t x, int32_t sx, int32_t sy, int32_t fx, int32_t fy) {
                         const uint8_t* r0 = RowOf(src->plane[0], src->pitch[0], sy);
                         const uint8_t* r1 = r0 + src->pitch[0];
                         const int64_t o0 = 6 * int64_t(sx), o1 = o0 + 6;
                         for (int32_t ch = 0; ch < 6; ch += 2) {
                           Store16(out, 6 * int64_t(x) + ch,
                                   alnBilinear4(Load16(r0, o0 + ch), Load16(r0, o1 + ch),
                                                Load16(r1, o0 + ch), Load16(r1, o1 + ch), fx, fy));
                         }
                       });
  });
}
