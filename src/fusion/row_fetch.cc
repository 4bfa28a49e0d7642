// row_fetch.cc: the displaced row fetches, one template over the frame
// layouts. A layout tells where the luma of (row, column) lies and which
// chroma values a group takes; the shifts, clamps, border correction and
// bilinear sampling are shared.
#include "fusion/row_fetch.h"

#include <string.h>

#include "fusion/band_row.h"
#include "image/numeric.h"

namespace {

// Where and what the fetch reads; rows and columns always inside the frame.
struct FetchGeometry {
  int32_t endX, endY;        // blendRect's right and bottom edge
  int32_t bandTop, bandEnd;  // rows the border correction may read of the reference
  int64_t dx, dy, sx, sy;    // 1/65536 pixel
  int32_t x0, row, x1;
};

// Chroma byte offset of a semi-planar group: the pair from the even byte at
// or after c, kept inside the row.
inline int32_t pairByte(int32_t c, int32_t endX) {
  int32_t e = (c + 1) & ~1;
  if (e > endX - 4) e = (endX - 4) & ~1;
  return e < 0 ? 0 : e;
}

// NV12, NV21 (chromaRowShift 1) and NV16 (0): interleaved chroma.
struct SemiPlanar {
  const uint8_t* luma;
  const uint8_t* chroma;
  const uint8_t* refLuma;
  int32_t pitch;
  int32_t chromaPitch;
  int32_t chromaRowShift;

  static constexpr int32_t kStep = 1;
  const uint8_t* lumaRow(int32_t s) const { return luma + int64_t(s) * pitch; }
  uint8_t y(int32_t s, int32_t c) const { return luma[int64_t(s) * pitch + c]; }
  uint8_t refY(int32_t s, int32_t c) const { return refLuma[int64_t(s) * pitch + c]; }
  void chromaAt(int32_t s, int32_t c, int32_t endX, int16_t* out) const {
    const uint8_t* p = chroma + int64_t(s >> chromaRowShift) * chromaPitch + pairByte(c, endX);
    out[1] = p[0];
    out[3] = p[1];
    out[5] = p[2];
    out[7] = p[3];
  }
  void chromaBorder(int32_t s, int32_t b, int32_t endX, int16_t* out) const {
    chromaAt(s, b, endX, out);
  }
};

// Planar 4:2:0: U and V planes at half width and height.
struct Planar420 {
  const uint8_t* luma;
  const uint8_t* u;
  const uint8_t* v;
  const uint8_t* refLuma;
  int32_t lumaPitch, uPitch, vPitch;

  static constexpr int32_t kStep = 1;
  const uint8_t* lumaRow(int32_t s) const { return luma + int64_t(s) * lumaPitch; }
  uint8_t y(int32_t s, int32_t c) const { return luma[int64_t(s) * lumaPitch + c]; }
  uint8_t refY(int32_t s, int32_t c) const { return refLuma[int64_t(s) * lumaPitch + c]; }
  void pairs(int32_t s, int32_t p0, int32_t p1, int16_t* out) const {
    const uint8_t* ur = u + int64_t(s >> 1) * uPitch;
    const uint8_t* vr = v + int64_t(s >> 1) * vPitch;
    out[1] = ur[p0];
    out[3] = vr[p0];
    out[5] = ur[p1];
    out[7] = vr[p1];
  }
  void chromaAt(int32_t s, int32_t c, int32_t, int16_t* out) const {
    pairs(s, c >> 1, (c >> 1) + 1, out);
  }
  void chromaBorder(int32_t s, int32_t b, int32_t, int16_t* out) const {
    pairs(s, b >> 1, b >> 1, out);
  }
};

// Packed 4:2:2, Y0 U Y1 V.
struct Packed422 {
  const uint8_t* packed;
  const uint8_t* refPacked;
  int32_t pitch;

  static constexpr int32_t kStep = 2;
  const uint8_t* lumaRow(int32_t s) const { return packed + int64_t(s) * pitch; }
  uint8_t y(int32_t s, int32_t c) const { return packed[int64_t(s) * pitch + 2 * c]; }
  uint8_t refY(int32_t s, int32_t c) const { return refPacked[int64_t(s) * pitch + 2 * c]; }
  void chromaAt(int32_t s, int32_t c, int32_t, int16_t* out) const {
    const uint8_t* p = packed + int64_t(s) * pitch + 4 * int64_t(c >> 1);
    out[1] = p[1];
    out[3] = p[3];
    out[5] = p[5];
    out[7] = p[7];
  }
  void chromaBorder(int32_t s, int32_t b, int32_t endX, int16_t* out) const {
    chromaAt(s, b, endX, out);
  }
};

inline int32_t clampTo(int64_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : int32_t(v));
}

// Where a whole-pixel shift reads: the whole-pixel displacement, the
// source row s (clamped: the row lies outside the frame) and the reference
// row of the border correction, held inside the frame and the band.
struct ShiftRows {
  int32_t ix, iy, s, refRow;
  bool clamped;
};

ShiftRows shiftRows(const FetchGeometry& g) {
  const int32_t endX = g.endX, endY = g.endY;
  ShiftRows r{};
  r.ix = clampTo(g.dx >> 16, -endX - 8, endX + 8);
  r.iy = clampTo(g.dy >> 16, -endY - 8, endY + 8);
  r.s = g.row - r.iy;
  if (r.s < 0) {
    r.s = 0;
    r.clamped = true;
  } else if (r.s >= endY) {
    r.s = endY - 1;
    r.clamped = true;
  }
  // The reference block of the border correction: row s + iy, held inside
  // the frame and the band.
  r.refRow = r.s + r.iy;
  const int32_t top = g.bandTop > 0 ? g.bandTop : 0;
  const int32_t bottom = (g.bandEnd < endY ? g.bandEnd : endY) - 1;
  if (r.refRow > bottom) r.refRow = bottom;
  if (r.refRow < top) r.refRow = top;
  return r;
}

// A group of the shift fetch whose source block leaves the frame (or whose
// row is clamped into it): the reference at the output position corrected
// by the mean block difference.
template <typename L>
void shiftBorderGroup(const L& l, const FetchGeometry& g, const ShiftRows& r, int32_t x,
                      int32_t c, bool columnsInside, int16_t* o) {
  const int32_t endX = g.endX;
  const int32_t b = columnsInside ? c : (c < 0 ? 0 : endX - 4);
  const int32_t rb = clampTo(int64_t(b) + r.ix, 0, endX - 4);
  int32_t sum = 0;
  for (int32_t i = 0; i < 4; ++i) {
    sum += int32_t(l.y(r.s, b + i)) - int32_t(l.refY(r.refRow, rb + i));
  }
  const int32_t d = sum >> 2;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t col = x + i < endX ? x + i : endX - 1;
    o[2 * i] = imgClampU8(int32_t(l.refY(g.row, col)) + d);
  }
  l.chromaBorder(r.s, b, endX, o);
}

// Groups of a fast fetch, gathered (FusQuad) before their pixels are
// computed together; consecutive groups, the first at out.
constexpr int32_t kQuadPiece = 64;

template <typename L>
struct QuadPiece {
  FusQuad quads[kQuadPiece];
  uint8_t pads[kQuadPiece][2][16];
  int16_t* out = nullptr;
  int32_t n = 0;

  // Room for the group whose place is at: a full piece, or one that does
  // not end right before it, is computed first.
  void start(int16_t* at) {
    if (n == kQuadPiece || (n > 0 && out + 16 * n != at)) flush();
    if (n == 0) out = at;
  }
  void flush() {
    fusBilinearQuads(quads, n, L::kStep, out, true);
    n = 0;
  }
  // The luma source of row s from column c: in the row where the kernel's
  // read of 8 samples stays left of endX, else its first samples copied.
  const uint8_t* luma(const L& l, int32_t s, int32_t c, int32_t endX, int32_t samples,
                      int32_t which) {
    const uint8_t* p = l.lumaRow(s) + L::kStep * c;
    if (c + 8 <= endX) return p;
    uint8_t* pad = pads[n][which];
    memset(pad, 0, sizeof pads[n][which]);
    memcpy(pad, p, size_t(L::kStep * (samples - 1) + 1));
    return pad;
  }
  // A group at (s, c) with its fractions; samples 5 (bilinear) or 4.
  void add(const L& l, int32_t s, int32_t s1, int32_t c, int32_t endX, int32_t samples,
           int32_t fx, int32_t fy) {
    FusQuad& q = quads[n];
    q.top = luma(l, s, c, endX, samples, 0);
    q.bottom = s1 == s ? q.top : luma(l, s1, c, endX, samples, 1);
    int16_t o[8];
    l.chromaAt(s, c, endX, o);
    for (int32_t j = 0; j < 4; ++j) q.chroma[j] = uint8_t(o[2 * j + 1]);
    q.fx = int16_t(fx);
    q.fy = int16_t(fy);
    ++n;
  }
};

// Whole-pixel shift: inside groups copy, border groups take the reference
// corrected by the mean block difference. The fast form gathers the inside
// groups as groups of the bilinear kernel with fractions 0.
template <typename L>
void fetchShift(const L& l, const FetchGeometry& g, int16_t* out) {
  const int32_t endX = g.endX, endY = g.endY;
  if (endX < 4 || endY < 1) return;
  const ShiftRows r = shiftRows(g);
  if (g.x0 >= g.x1) return;
  const bool fast = imgFastRows();
  QuadPiece<L> piece;
  for (int32_t x = g.x0; x < g.x1; x += 4) {
    int16_t* o = out + 4 * int64_t(x);
    const int32_t c = x - r.ix;
    const bool columnsInside = c >= 0 && c + 3 < endX;
    if (columnsInside && !r.clamped) {
      if (fast) {
        piece.start(o);
        piece.add(l, r.s, r.s, c, endX, 4, 0, 0);
        continue;
      }
      for (int32_t i = 0; i < 4; ++i) o[2 * i] = l.y(r.s, c + i);
      l.chromaAt(r.s, c, endX, o);
      continue;
    }
    shiftBorderGroup(l, g, r, x, c, columnsInside, o);
  }
  if (piece.n > 0) piece.flush();
}

// 1/16-pixel bilinear luma, nearest chroma, one fraction per group. The
// fast form gathers the groups for the bilinear kernel (band_row.h).
template <typename L>
void fetchSubpel(const L& l, const FetchGeometry& g, int16_t* out) {
  const int32_t endX = g.endX, endY = g.endY;
  if (endX < 5 || endY < 2) return;
  int64_t dx = g.dx, dy = g.dy;
  const bool fast = imgFastRows();
  QuadPiece<L> piece;
  for (int32_t x = g.x0; x < g.x1; x += 4) {
    int16_t* o = out + 4 * int64_t(x);
    const int64_t qx = 16 * int64_t(x) - (dx >> 12);
    const int64_t qy = 16 * int64_t(g.row) - (dy >> 12);
    const int32_t fx = int32_t(qx & 15), fy = int32_t(qy & 15);
    int32_t c = clampTo(qx >> 4, 0, endX);
    if (c >= endX - 4) c = endX - 5;
    int32_t s = clampTo(qy >> 4, 0, endY);
    if (s >= endY - 1) s = endY - 2;
    if (fast) {
      piece.start(o);
      piece.add(l, s, s + 1, c, endX, 5, fx, fy);
      dx += g.sx;
      dy += g.sy;
      continue;
    }
    for (int32_t i = 0; i < 4; ++i) {
      const int32_t a = l.y(s, c + i), b = l.y(s, c + i + 1);
      const int32_t p = l.y(s + 1, c + i), q = l.y(s + 1, c + i + 1);
      const int32_t t = 16 * a + fx * (b - a);
      const int32_t u = 16 * p + fx * (q - p);
      o[2 * i] = int16_t((16 * t + fy * (u - t)) >> 8);
    }
    l.chromaAt(s, c, endX, o);
    dx += g.sx;
    dy += g.sy;
  }
  if (piece.n > 0) piece.flush();
}

FetchGeometry geometry(int32_t endX, int32_t endY, int32_t bandTop, int32_t bandEnd, int32_t dx,
                       int32_t dy, int32_t sx, int32_t sy, int32_t x0, int32_t row, int32_t x1) {
  return FetchGeometry{endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1};
}

}  // namespace

void fusFetchRowShift80x(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                         int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                         const uint8_t* refLuma, const uint8_t*, int16_t* out) {
  fetchShift(SemiPlanar{luma, chroma, refLuma, lumaPitch, chromaPitch, 1},
             geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowSubpel80x(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                          int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                          const uint8_t*, const uint8_t*, int16_t* out) {
  fetchSubpel(SemiPlanar{luma, chroma, nullptr, lumaPitch, chromaPitch, 1},
              geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowShift601(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch, int32_t uPitch,
                         int32_t vPitch, const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                         const uint8_t* refLuma, const uint8_t*, const uint8_t*, int16_t* out) {
  fetchShift(Planar420{luma, u, v, refLuma, lumaPitch, uPitch, vPitch},
             geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowSubpel601(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch, int32_t uPitch,
                          int32_t vPitch, const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                          const uint8_t*, const uint8_t*, const uint8_t*, int16_t* out) {
  fetchSubpel(Planar420{luma, u, v, nullptr, lumaPitch, uPitch, vPitch},
              geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowShift803(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                         int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                         const uint8_t* refLuma, const uint8_t*, int16_t* out) {
  fetchShift(SemiPlanar{luma, chroma, refLuma, lumaPitch, chromaPitch, 0},
             geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowSubpel803(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t lumaPitch,
                          int32_t chromaPitch, const uint8_t* luma, const uint8_t* chroma,
                          const uint8_t*, const uint8_t*, int16_t* out) {
  fetchSubpel(SemiPlanar{luma, chroma, nullptr, lumaPitch, chromaPitch, 0},
              geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowShift501(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                         int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                         int32_t x0, int32_t row, int32_t x1, int32_t pitch, const uint8_t* packed,
                         const uint8_t* refPacked, int16_t* out) {
  fetchShift(Packed422{packed, refPacked, pitch},
             geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}

void fusFetchRowSubpel501(const HdrEngine*, int32_t endX, int32_t endY, int32_t bandTop,
                          int32_t bandEnd, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                          int32_t x0, int32_t row, int32_t x1, int32_t pitch, const uint8_t* packed,
                          int16_t* out) {
  fetchSubpel(Packed422{packed, nullptr, pitch},
              geometry(endX, endY, bandTop, bandEnd, dx, dy, sx, sy, x0, row, x1), out);
}
