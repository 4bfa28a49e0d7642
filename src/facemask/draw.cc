// draw.cc: disc and ellipse drawing. Squares and products are taken in 64
// bits and the square roots clamp their argument, so points far outside the
// matrix draw nothing instead of wrapping.
#include "facemask/draw.h"

#include "facemask/facemask.h"
#include "facemask/numeric.h"

namespace {

struct FmPoint64 {
  int64_t x;
  int64_t y;
};

// Differences of i32 coordinates, clamped to 31 bits so that a square, or
// the sum of two products, stays inside i64.
inline int64_t fmClamp31(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < -int64_t(INT32_MAX) ? -int64_t(INT32_MAX) : v);
}

inline int64_t fmSq(int64_t v) { return fmClamp31(v) * fmClamp31(v); }

inline uint32_t fmIsqrt64(int64_t v) {
  return isqrt32(v > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(v < 0 ? 0 : v));
}

inline int64_t fmDist2(FmPoint64 p, FmPoint64 q) { return fmSq(p.x - q.x) + fmSq(p.y - q.y); }

// The side test of the half shapes: s(p) against s(P1), as 32-bit words.
struct FmHalfTest {
  bool active;
  FmPoint64 p0;
  int64_t dx, dy;  // P2 - P0
  int32_t s1;      // s(P1)
  int32_t side(int64_t x, int64_t y) const {
    const int64_t s = fmClamp31(dy) * fmClamp31(x - p0.x) + fmClamp31(dx) * fmClamp31(p0.y - y);
    return int32_t(uint32_t(uint64_t(s)));
  }
  bool keeps(int64_t x, int64_t y) const { return !active || (side(x, y) ^ s1) > 0; }
};

FmHalfTest fmNoHalf() { return FmHalfTest{false, {0, 0}, 0, 0, 0}; }

FmHalfTest fmHalfOf(const int32_t pts[6]) {
  FmHalfTest t{true, {pts[0], pts[1]}, int64_t(pts[4]) - pts[0], int64_t(pts[5]) - pts[1], 0};
  t.s1 = t.side(pts[2], pts[3]);
  return t;
}

// Calls set(x, y) for every pixel of the square of radius r around c,
// clipped to the matrix, that inside(x, y) accepts.
template <typename Inside>
void fmForSquare(MaskMatrix* m, FmPoint64 c, int64_t r, uint8_t value, const FmHalfTest& half,
                 Inside inside) {
  const int64_t x0 = c.x - r < 0 ? 0 : c.x - r;
  const int64_t y0 = c.y - r < 0 ? 0 : c.y - r;
  const int64_t x1 = c.x + r > m->cols - 1 ? m->cols - 1 : c.x + r;
  const int64_t y1 = c.y + r > m->rows - 1 ? m->rows - 1 : c.y + r;
  for (int64_t y = y0; y <= y1; ++y) {
    uint8_t* row = m->rowPtrs[y];
    for (int64_t x = x0; x <= x1; ++x) {
      if (inside(x, y) && half.keeps(x, y)) row[x] = value;
    }
  }
}

void fmDisc(MaskMatrix* m, FmPoint64 c, int64_t r, uint8_t value, const FmHalfTest& half) {
  if (r < 0) return;
  const int64_t r2 = fmSq(r);
  fmForSquare(m, c, r, value, half,
              [&](int64_t x, int64_t y) { return fmDist2(FmPoint64{x, y}, c) <= r2; });
}

void fmEllipse(MaskMatrix* m, const int32_t pts[6], uint8_t value, const FmHalfTest& half) {
  const FmPoint64 p0{pts[0], pts[1]}, p1{pts[2], pts[3]};
  const FmPoint64 c{(int64_t(pts[0]) + pts[4]) / 2, (int64_t(pts[1]) + pts[5]) / 2};
  const int64_t a = fmIsqrt64(fmDist2(p0, c));
  const int64_t b = fmIsqrt64(fmDist2(p1, c));
  if (a == 0 || b == 0) return;
  if (a == b) {
    fmDisc(m, c, a, value, half);
    return;
  }
  const int64_t major = a > b ? a : b;
  const int64_t minor = a > b ? b : a;
  const FmPoint64 p = a > b ? p0 : p1;
  const int64_t f = fmIsqrt64(fmSq(major) - fmSq(minor));
  const FmPoint64 off{fmClamp31(p.x - c.x) * f / major, fmClamp31(p.y - c.y) * f / major};
  const FmPoint64 f1{c.x + off.x, c.y + off.y}, f2{c.x - off.x, c.y - off.y};
  const int64_t minor2 = fmSq(minor), major2 = fmSq(major);
  fmForSquare(m, c, major, value, half, [&](int64_t x, int64_t y) {
    const FmPoint64 q{x, y};
    const int64_t d2 = fmDist2(q, c);
    if (d2 <= minor2) return true;
    return d2 <= major2 && int64_t(fmIsqrt64(fmDist2(q, f1))) + fmIsqrt64(fmDist2(q, f2)) <=
                               2 * major;
  });
}

int32_t fmCheckTarget(const MaskMatrix* m, const void* arg) {
  if (m == nullptr || arg == nullptr) return FM_ERR_NULL;
  return fmMatrixIs(m, 8) ? FM_OK : FM_ERR_BAD_VALUE;
}

}  // namespace

int32_t fmDrawDisc(MaskMatrix* m, const int32_t centre[2], int32_t r, uint8_t value) {
  int32_t rc = fmCheckTarget(m, centre);
  if (rc == FM_OK) fmDisc(m, FmPoint64{centre[0], centre[1]}, r, value, fmNoHalf());
  return rc;
}

int32_t fmDrawEllipse(MaskMatrix* m, const int32_t pts[6], uint8_t value) {
  int32_t rc = fmCheckTarget(m, pts);
  if (rc == FM_OK) fmEllipse(m, pts, value, fmNoHalf());
  return rc;
}

int32_t fmDrawHalfEllipse(MaskMatrix* m, const int32_t pts[6], uint8_t value) {
  int32_t rc = fmCheckTarget(m, pts);
  if (rc == FM_OK) fmEllipse(m, pts, value, fmHalfOf(pts));
  return rc;
}

int32_t fmDrawHalfDisc(MaskMatrix* m, const int32_t pts[6], uint8_t value) {
  int32_t rc = fmCheckTarget(m, pts);
  if (rc == FM_OK) {
    const FmPoint64 c{(int64_t(pts[0]) + pts[4]) / 2, (int64_t(pts[1]) + pts[5]) / 2};
    const int64_t r = fmIsqrt64(fmDist2(FmPoint64{pts[0], pts[1]}, c));
    fmDisc(m, c, r, value, fmHalfOf(pts));
  }
  return rc;
}
