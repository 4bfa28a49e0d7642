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

// A layout's chroma bytes of the group at (s, c) into a group's places
// out[1], out[3], out[5], out[7].
template <typename L>
void putChroma(const L& l, int32_t s, int32_t c, int32_t endX, int16_t* out) {
  uint8_t b[4];
  l.chromaBytes(s, c, endX, b);
  for (int32_t j = 0; j < 4; ++j) out[2 * j + 1] = b[j];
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
  int64_t rowBytes() const { return pitch; }
  uint8_t y(int32_t s, int32_t c) const { return luma[int64_t(s) * pitch + c]; }
  uint8_t refY(int32_t s, int32_t c) const { return refLuma[int64_t(s) * pitch + c]; }
  void chromaBytes(int32_t s, int32_t c, int32_t endX, uint8_t* out) const {
    memcpy(out, chroma + int64_t(s >> chromaRowShift) * chromaPitch + pairByte(c, endX), 4);
  }
  // A run from (s, c), c + 1 at most endX - 4.
  FusRun run(int32_t s, int32_t c) const {
    FusRun r{};
    r.top = lumaRow(s) + c;
    r.bottom = r.top + pitch;
    r.chroma = chroma + int64_t(s >> chromaRowShift) * chromaPitch + ((c + 1) & ~1);
    r.layout = kFusChromaPairs;
    return r;
  }
  void chromaAt(int32_t s, int32_t c, int32_t endX, int16_t* out) const {
    putChroma(*this, s, c, endX, out);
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
  int64_t rowBytes() const { return lumaPitch; }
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
  void chromaBytes(int32_t s, int32_t c, int32_t, uint8_t* out) const {
    const int64_t p0 = c >> 1;
    const uint8_t* ur = u + int64_t(s >> 1) * uPitch;
    const uint8_t* vr = v + int64_t(s >> 1) * vPitch;
    out[0] = ur[p0];
    out[1] = vr[p0];
    out[2] = ur[p0 + 1];
    out[3] = vr[p0 + 1];
  }
  void chromaAt(int32_t s, int32_t c, int32_t endX, int16_t* out) const {
    putChroma(*this, s, c, endX, out);
  }
  void chromaBorder(int32_t s, int32_t b, int32_t, int16_t* out) const {
    pairs(s, b >> 1, b >> 1, out);
  }
  FusRun run(int32_t s, int32_t c) const {
    FusRun r{};
    r.top = lumaRow(s) + c;
    r.bottom = r.top + lumaPitch;
    r.chroma = u + int64_t(s >> 1) * uPitch + (c >> 1);
    r.chroma2 = v + int64_t(s >> 1) * vPitch + (c >> 1);
    r.layout = kFusChromaPlanar;
    return r;
  }
};

// Packed 4:2:2, Y0 U Y1 V.
struct Packed422 {
  const uint8_t* packed;
  const uint8_t* refPacked;
  int32_t pitch;

  static constexpr int32_t kStep = 2;
  const uint8_t* lumaRow(int32_t s) const { return packed + int64_t(s) * pitch; }
  int64_t rowBytes() const { return pitch; }
  uint8_t y(int32_t s, int32_t c) const { return packed[int64_t(s) * pitch + 2 * c]; }
  uint8_t refY(int32_t s, int32_t c) const { return refPacked[int64_t(s) * pitch + 2 * c]; }
  void chromaBytes(int32_t s, int32_t c, int32_t, uint8_t* out) const {
    const uint8_t* p = packed + int64_t(s) * pitch + 4 * int64_t(c >> 1);
    out[0] = p[1];
    out[1] = p[3];
    out[2] = p[5];
    out[3] = p[7];
  }
  FusRun run(int32_t s, int32_t c) const {
    FusRun r{};
    r.top = lumaRow(s) + 2 * int64_t(c);
    r.bottom = r.top + pitch;
    r.chroma = lumaRow(s) + 4 * int64_t(c >> 1);
    r.layout = kFusChromaPacked;
    return r;
  }
  void chromaAt(int32_t s, int32_t c, int32_t endX, int16_t* out) const {
    putChroma(*this, s, c, endX, out);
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

// The rows of a run (band_row.h) of groups from the one at source (s, c),
// whose fractions start from dx, dy and step by sx, sy.
template <typename L>
FusRun runAt(const L& l, int32_t s, int32_t c, int64_t dx, int64_t dy, int64_t sx, int64_t sy) {
  FusRun r = l.run(s, c);
  r.step = L::kStep;
  r.dx = uint32_t(dx);
  r.dy = uint32_t(dy);
  r.sx = uint32_t(sx);
  r.sy = uint32_t(sy);
  return r;
}

// Groups of a run (starting at column c) whose SIMD steps read only
// bytes left of endX.
inline int32_t simdGroups(int32_t c, int32_t endX, int32_t groups) {
  const int64_t room = int64_t(endX) - c - 16;
  if (room < 0) return 0;
  const int64_t pairs = room / 8 + 1;
  return pairs * 2 < groups ? int32_t(pairs * 2) : (groups & ~1);
}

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
  for (int32_t x = g.x0; x < g.x1; x += 4) {
    int16_t* o = out + 4 * int64_t(x);
    const int32_t c = x - r.ix;
    const bool columnsInside = c >= 0 && c + 3 < endX;
    if (columnsInside && !r.clamped) {
      if (fast && c <= endX - 5) {
        // The fast form: the groups up to the last whose source starts at
        // endX - 5 at most are one run with fractions 0 (band_row.h).
        const int64_t last = (int64_t(endX) - 5 - c) / 4;
        const int32_t left = (g.x1 - x + 3) / 4;
        const int32_t groups = int32_t(last + 1 < left ? last + 1 : left);
        FusRun run = runAt(l, r.s, c, 0, 0, 0, 0);
        run.bottom = run.top;
        fusBilinearRun(run, groups, simdGroups(c, endX, groups), o, true);
        x += 4 * (groups - 1);
        continue;
      }
      for (int32_t i = 0; i < 4; ++i) o[2 * i] = l.y(r.s, c + i);
      l.chromaAt(r.s, c, endX, o);
      continue;
    }
    shiftBorderGroup(l, g, r, x, c, columnsInside, o);
  }
}

// One group of the bilinear fetch from source (s, c) with its fractions.
template <typename L>
void bilinearGroup(const L& l, int32_t s, int32_t c, int32_t fx, int32_t fy, int32_t endX,
                   int16_t* o) {
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t a = l.y(s, c + i), b = l.y(s, c + i + 1);
    const int32_t p = l.y(s + 1, c + i), q = l.y(s + 1, c + i + 1);
    const int32_t t = 16 * a + fx * (b - a);
    const int32_t u = 16 * p + fx * (q - p);
    o[2 * i] = int16_t((16 * t + fy * (u - t)) >> 8);
  }
  l.chromaAt(s, c, endX, o);
}

// Where group i of a bilinear fetch reads: its source column and row as
// the reference loop clamps them, and whether the column needed no clamp.
struct GroupSource {
  int32_t c, s, k;  // k: c minus the group's column
  bool inside;
};

GroupSource groupSource(const FetchGeometry& g, int64_t i) {
  const int64_t x = g.x0 + 4 * i;
  const int64_t qx = 16 * x - ((g.dx + i * g.sx) >> 12);
  const int64_t qy = 16 * int64_t(g.row) - ((g.dy + i * g.sy) >> 12);
  GroupSource r{};
  r.inside = (qx >> 4) >= 0 && (qx >> 4) <= int64_t(g.endX) - 5;
  r.c = clampTo(qx >> 4, 0, g.endX);
  if (r.c >= g.endX - 4) r.c = g.endX - 5;
  r.s = clampTo(qy >> 4, 0, g.endY);
  if (r.s >= g.endY - 1) r.s = g.endY - 2;
  r.k = int32_t(int64_t(r.c) - x);
  return r;
}

// The fast form of fetchSubpel: runs of groups whose sources follow one
// another along the same rows, each by the run kernel (band_row.h). Along
// the chunk a group's source column minus its own column and its source
// row are monotone in the group (both floors of linear functions of it), so
// the groups sharing the first group's are the ones up to the last that
// does, found by halving.
template <typename L>
void fetchSubpelFast(const L& l, const FetchGeometry& g, int16_t* out) {
  const int32_t groups = int32_t((int64_t(g.x1) - g.x0 + 3) / 4);
  int32_t i = 0;
  while (i < groups) {
    const GroupSource first = groupSource(g, i);
    int32_t n = 1;
    if (first.inside) {
      int32_t lo = i, hi = groups - 1;
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        const GroupSource m = groupSource(g, mid);
        if (m.inside && m.k == first.k && m.s == first.s) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
      n = lo - i + 1;
    }
    int16_t* o = out + 4 * (int64_t(g.x0) + 4 * int64_t(i));
    if (first.inside) {
      const FusRun run =
          runAt(l, first.s, first.c, g.dx + i * g.sx, g.dy + i * g.sy, g.sx, g.sy);
      fusBilinearRun(run, n, simdGroups(first.c, g.endX, n), o, true);
    } else {
      // A clamped group alone, as the reference loop computes it.
      const int32_t fx = int32_t((16 * (int64_t(g.x0) + 4 * i) - ((g.dx + i * g.sx) >> 12)) & 15);
      const int32_t fy = int32_t((16 * int64_t(g.row) - ((g.dy + i * g.sy) >> 12)) & 15);
      bilinearGroup(l, first.s, first.c, fx, fy, g.endX, o);
    }
    i += n;
  }
}

// 1/16-pixel bilinear luma, nearest chroma, one fraction per group. The
// fast form gathers the groups for the bilinear kernel (band_row.h).
template <typename L>
void fetchSubpel(const L& l, const FetchGeometry& g, int16_t* out) {
  const int32_t endX = g.endX, endY = g.endY;
  if (endX < 5 || endY < 2) return;
  if (imgFastRows()) {
    fetchSubpelFast(l, g, out);
    return;
  }
  int64_t dx = g.dx, dy = g.dy;
  for (int32_t x = g.x0; x < g.x1; x += 4) {
    int16_t* o = out + 4 * int64_t(x);
    const int64_t qx = 16 * int64_t(x) - (dx >> 12);
    const int64_t qy = 16 * int64_t(g.row) - (dy >> 12);
    const int32_t fx = int32_t(qx & 15), fy = int32_t(qy & 15);
    int32_t c = clampTo(qx >> 4, 0, endX);
    if (c >= endX - 4) c = endX - 5;
    int32_t s = clampTo(qy >> 4, 0, endY);
    if (s >= endY - 1) s = endY - 2;
    bilinearGroup(l, s, c, fx, fy, endX, o);
    dx += g.sx;
    dy += g.sy;
  }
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
