// mesh_warp.cc: grid-driven warp of full-size NV21 frames.
#include "altengine/mesh_warp.h"

#include <string.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the 4-sample luma step reads bytes as little-endian words");

namespace {

inline int64_t clampI64(int64_t v, int64_t lo, int64_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}
inline int64_t minI64(int64_t a, int64_t b) { return a < b ? a : b; }

// The frame, its planes and the grid geometry of one warp.
struct WarpFrame {
  const PlanarImage* src;
  PlanarImage* dst;
  int32_t W;
  int32_t H;
  int32_t cell;
  int32_t shift;
};

bool altWarpArgsUsable(const PlanarImage* src, const PlanarImage* dst, const int32_t* gridX,
                       const int32_t* gridY, const int32_t* slopeX, const int32_t* slopeY,
                       int32_t cell, int32_t shift, int32_t cols, int32_t rows) {
  if (src == nullptr || dst == nullptr || gridX == nullptr || gridY == nullptr ||
      slopeX == nullptr || slopeY == nullptr) {
    return false;
  }
  if (src->plane[0] == nullptr || src->plane[1] == nullptr || dst->plane[0] == nullptr ||
      dst->plane[1] == nullptr) {
    return false;
  }
  const int32_t W = src->width;
  const int32_t H = src->height;
  // Whole chroma pairs and rows, and room for a 4-pixel step at column W - 5.
  if (W < 6 || H < 2 || (W & 1) || (H & 1)) return false;
  if (dst->width != W || dst->height != H) return false;
  const int64_t span = (int64_t(W) + 3) & ~int64_t(3);
  if (src->pitch[0] < W || src->pitch[1] < W || dst->pitch[0] < span || dst->pitch[1] < span) {
    return false;
  }
  if (shift < 3 || shift > 15 || cell != (1 << shift)) return false;
  const int64_t half = cell / 2;
  return cols >= ((W - 1 + half) >> shift) + 2 && rows >= ((H - 1 + half) >> shift) + 2;
}

// slope[j][i] = grid[j][i + 1] - grid[j][i]; the last column repeats.
void altFillSlopes(const int32_t* grid, int32_t* slope, int32_t cols, int32_t rows) {
  for (int32_t j = 0; j < rows; ++j) {
    const int32_t* g = grid + int64_t(j) * cols;
    int32_t* s = slope + int64_t(j) * cols;
    for (int32_t i = 0; i + 1 < cols; ++i) s[i] = int32_t(int64_t(g[i + 1]) - g[i]);
    s[cols - 1] = s[cols - 2];
  }
}

// Writes `count` bytes from `start` of a row alternating the two bytes of
// one pair by column parity (pairs start at even columns).
inline void altFillPairs(uint8_t* row, int64_t start, int64_t count, const uint8_t pair[2]) {
  for (int64_t b = start; b < start + count; ++b) row[b] = pair[b & 1];
}

// Segment [x0, end) of row y at one whole-pixel source.
void altWarpConstant(const WarpFrame& f, int32_t y, int32_t x0, int32_t end, int64_t sx,
                     int64_t sy) {
  const int64_t rx = (sx >> 4) + ((sx & 15) >= 9 ? 1 : 0);
  const int64_t ry = clampI64((sy >> 4) + ((sy & 15) >= 9 ? 1 : 0), 0, f.H - 1);
  const int64_t len = end - x0;
  // Left of column 0 the run starts an even number of pixels later, so that
  // destination and source chroma pairs stay whole.
  const int64_t skip = rx < 0 ? minI64((1 - rx) & ~int64_t(1), len) : 0;
  int64_t n = minI64(len - skip, int64_t(f.W) - (rx + skip));
  if (n < 0) n = 0;

  const uint8_t* srow = f.src->plane[0] + ry * f.src->pitch[0];
  uint8_t* drow = f.dst->plane[0] + int64_t(y) * f.dst->pitch[0];
  memset(drow + x0, srow[0], size_t(skip));
  if (n > 0) memcpy(drow + x0 + skip, srow + rx + skip, size_t(n));
  memset(drow + x0 + skip + n, srow[f.W - 1], size_t(len - skip - n));

  if (y & 1) return;
  const uint8_t* crow = f.src->plane[1] + (ry >> 1) * f.src->pitch[1];
  uint8_t* dcrow = f.dst->plane[1] + int64_t(y >> 1) * f.dst->pitch[1];
  altFillPairs(dcrow, x0, skip, crow);
  if (n > 0) memcpy(dcrow + x0 + skip, crow + (rx & ~int64_t(1)) + skip, size_t(n));
  altFillPairs(dcrow, x0 + skip + n, len - skip - n, crow + f.W - 2);
}

inline uint32_t altLoad4(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Four luma samples of one step. The rule h0 = 16 a + ax (b - a) on row iy,
// h1 likewise on row iy + 1, out = (16 h0 + ay (h1 - h0)) >> 8 is exactly
// the sum of the four corners weighted (16 - ax)(16 - ay), ax (16 - ay),
// (16 - ax) ay and ax ay (256 in all), at most 256 x 255 = 65280: within
// 16 bits, so no clamp is needed and two samples can share a 32-bit word.
// a, b, c, d hold 4 bytes (little-endian) from columns ix and ix + 1 of
// rows iy and iy + 1; the even word carries samples 0 and 2, the odd word
// 1 and 3, one per 16-bit half, and the bytes above bit 8 of each half are
// the results.
inline uint32_t altBilinear4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t w00,
                             uint32_t w01, uint32_t w10, uint32_t w11) {
  constexpr uint32_t kLo = 0x00FF00FFu;
  const uint32_t even = w00 * (a & kLo) + w01 * (b & kLo) + w10 * (c & kLo) + w11 * (d & kLo);
  const uint32_t odd = w00 * ((a >> 8) & kLo) + w01 * ((b >> 8) & kLo) + w10 * ((c >> 8) & kLo) +
                       w11 * ((d >> 8) & kLo);
  return ((even >> 8) & kLo) | (odd & ~kLo);
}

// Segment [x0, end) of row y, 4 pixels a step from displacement (dx, dy)
// changing by (ix, iy) a step; d is the shift from cell^2 to 1/16 pixel.
void altWarpBilinear(const WarpFrame& f, int32_t y, int32_t x0, int32_t end, int64_t dx, int64_t dy,
                     int64_t ix, int64_t iy, int32_t d) {
  const uint8_t* sy0 = f.src->plane[0];
  const int64_t sp = f.src->pitch[0];
  const uint8_t* sc = f.src->plane[1];
  const int64_t scp = f.src->pitch[1];
  uint8_t* drow = f.dst->plane[0] + int64_t(y) * f.dst->pitch[0];
  uint8_t* dcrow = f.dst->plane[1] + int64_t(y >> 1) * f.dst->pitch[1];
  for (int32_t x = x0; x < end; x += 4) {
    const int64_t sx = 16 * int64_t(x) - (dx >> d);
    const int64_t sy = 16 * int64_t(y) - (dy >> d);
    dx += ix;
    dy += iy;
    const int64_t px = clampI64(sx >> 4, 0, f.W - 5);
    const int64_t py = clampI64(sy >> 4, 0, f.H - 2);
    const int32_t ax = int32_t(sx & 15);
    const int32_t ay = int32_t(sy & 15);
    const uint8_t* r0 = sy0 + py * sp + px;
    const uint8_t* r1 = r0 + sp;
    const uint32_t w00 = uint32_t((16 - ax) * (16 - ay));
    const uint32_t w01 = uint32_t(ax * (16 - ay));
    const uint32_t w10 = uint32_t((16 - ax) * ay);
    const uint32_t w11 = uint32_t(ax * ay);
    const uint32_t out = altBilinear4(altLoad4(r0), altLoad4(r0 + 1), altLoad4(r1),
                                      altLoad4(r1 + 1), w00, w01, w10, w11);
    memcpy(drow + x, &out, 4);
    const int64_t cx = (ax >= 9 ? px + 1 : px) & ~int64_t(1);
    const int64_t cy = (ay >= 9 ? py + 1 : py) >> 1;
    memcpy(dcrow + x, sc + cy * scp + cx, 4);
  }
}

void altWarpRows(const WarpFrame& f, const int32_t* gridX, const int32_t* gridY,
                 const int32_t* slopeX, const int32_t* slopeY, int32_t cols) {
  const int32_t cell = f.cell;
  const int32_t half = cell / 2;
  const int32_t d = 2 * f.shift - 4;
  for (int32_t y = 0; y < f.H; ++y) {
    const int32_t t = y + half;
    const int32_t j = t >> f.shift;
    const int64_t fy = t - (j << f.shift);
    const int64_t o0 = int64_t(j) * cols;
    const int64_t o1 = o0 + cols;
    for (int32_t m = 0;; ++m) {
      const int32_t x0 = m == 0 ? 0 : half + (m - 1) * cell;
      if (x0 >= f.W) break;
      const int32_t end = int32_t(minI64(int64_t(half) + int64_t(m) * cell, f.W));
      const int64_t fx = m == 0 ? half : 0;
      // Displacement at the segment start and its change over 4 pixels, both
      // scaled by cell x cell.
      const int64_t rx0 = int64_t(gridX[o0 + m]) * cell + fx * slopeX[o0 + m];
      const int64_t rx1 = int64_t(gridX[o1 + m]) * cell + fx * slopeX[o1 + m];
      const int64_t ry0 = int64_t(gridY[o0 + m]) * cell + fx * slopeY[o0 + m];
      const int64_t ry1 = int64_t(gridY[o1 + m]) * cell + fx * slopeY[o1 + m];
      const int64_t dx = rx0 * cell + fy * (rx1 - rx0);
      const int64_t dy = ry0 * cell + fy * (ry1 - ry0);
      const int64_t ix =
          4 * (int64_t(slopeX[o0 + m]) * cell + fy * (int64_t(slopeX[o1 + m]) - slopeX[o0 + m]));
      const int64_t iy =
          4 * (int64_t(slopeY[o0 + m]) * cell + fy * (int64_t(slopeY[o1 + m]) - slopeY[o0 + m]));
      if (ix == 0 && iy == 0) {
        altWarpConstant(f, y, x0, end, 16 * int64_t(x0) - (dx >> d), 16 * int64_t(y) - (dy >> d));
      } else {
        altWarpBilinear(f, y, x0, end, dx, dy, ix, iy, d);
      }
    }
  }
}

}  // namespace

void altMeshWarpNv(const PlanarImage* src, PlanarImage* dst, const int32_t* gridX,
                   const int32_t* gridY, int32_t* slopeX, int32_t* slopeY, int32_t cell,
                   int32_t shift, int32_t cols, int32_t rows) {
  if (!altWarpArgsUsable(src, dst, gridX, gridY, slopeX, slopeY, cell, shift, cols, rows)) return;
  altFillSlopes(gridX, slopeX, cols, rows);
  altFillSlopes(gridY, slopeY, cols, rows);
  const WarpFrame f{src, dst, src->width, src->height, cell, shift};
  altWarpRows(f, gridX, gridY, slopeX, slopeY, cols);
}

void* altMeshWarpTask(void* arg) {
  const MeshWarpTask* t = static_cast<const MeshWarpTask*>(arg);
  if (t == nullptr) return nullptr;
  altMeshWarpNv(t->srcA, t->dstA, t->gridXA, t->gridYA, t->slopeXA, t->slopeYA, t->cell, t->shift,
                t->cols, t->rows);
  altMeshWarpNv(t->srcB, t->dstB, t->gridXB, t->gridYB, t->slopeXB, t->slopeYB, t->cell, t->shift,
                t->cols, t->rows);
  return nullptr;
}

void* altMeshWarpTaskPair(void* arg) {
  const MeshWarpTask* t = static_cast<const MeshWarpTask*>(arg);
  if (t == nullptr) return nullptr;
  altMeshWarpNv(t->srcA, t->dstA, t->gridXA, t->gridYA, t->slopeXA, t->slopeYA, t->cell, t->shift,
                t->cols, t->rows);
  return nullptr;
}
