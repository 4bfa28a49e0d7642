// corners.cc: corner responses of a tracker's level 0 and their selection
// over a grid of cells.
#include "align/corners.h"

#include "image/alloc.h"

namespace {

// Diagonal sums and eigenvalues at or below this are no corner.
constexpr int32_t kCornerThreshold = 152;

// One cell or region: left, top inclusive; right, bottom exclusive.
inline bool rectEmpty(const ImgRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Per-column triples (gx^2, gx*gy, gy^2) of row y of the gradient planes.
void gradientProductsRow(const TrackerPlane* gx, const TrackerPlane* gy, int32_t y, int32_t n,
                         int32_t* out) {
  const int8_t* rx = alnGradRow(gx, y);
  const int8_t* ry = alnGradRow(gy, y);
  for (int32_t x = 0; x < n; ++x) {
    int32_t a = rx[x], b = ry[x];
    out[3 * x] = a * a;
    out[3 * x + 1] = a * b;
    out[3 * x + 2] = b * b;
  }
}

// Sum of three rows of products (row - 1, row, row + 1, edges repeated).
void addRows3(const int32_t* above, const int32_t* mid, const int32_t* below, int32_t count,
              int32_t* out) {
  for (int32_t i = 0; i < count; ++i) out[i] = above[i] + mid[i] + below[i];
}

// Fills R (w x h, stride w) with the corner response of every pixel. The
// product rows of y - 1, y and y + 1 live in a ring of three rows indexed by
// row mod 3; edge rows stand in for the missing rows -1 and h.
void buildResponseMap(const TrackerPlane* gx, const TrackerPlane* gy, int32_t* ring,
                      int32_t* sums, int32_t* R) {
  const int32_t w = gx->width, h = gx->height;
  const int64_t rowLen = 3 * int64_t(w);
  gradientProductsRow(gx, gy, 0, w, ring);
  for (int32_t y = 0; y < h; ++y) {
    if (y + 1 < h) gradientProductsRow(gx, gy, y + 1, w, ring + ((y + 1) % 3) * rowLen);
    int32_t above = y > 0 ? y - 1 : 0;
    int32_t below = y + 1 < h ? y + 1 : h - 1;
    addRows3(ring + (above % 3) * rowLen, ring + (y % 3) * rowLen, ring + (below % 3) * rowLen,
             int32_t(rowLen), sums);
    alnCornerResponseRow(sums, w, R + int64_t(y) * w);
  }
}

// Largest R in the cell and its first position in row order; 0 when none.
int32_t cellMaximum(const int32_t* R, int32_t stride, const ImgRect& cell, int32_t* px,
                    int32_t* py) {
  int32_t best = 0;
  for (int32_t y = cell.top; y < cell.bottom; ++y) {
    const int32_t* row = R + int64_t(y) * stride;
    for (int32_t x = cell.left; x < cell.right; ++x) {
      if (row[x] > best) {
        best = row[x];
        *px = x;
        *py = y;
      }
    }
  }
  return best;
}

// Sets every R value of the cell to 0.
void clearCell(int32_t* R, int32_t stride, const ImgRect& cell) {
  for (int32_t y = cell.top; y < cell.bottom; ++y) {
    int32_t* row = R + int64_t(y) * stride;
    for (int32_t x = cell.left; x < cell.right; ++x) row[x] = 0;
  }
}

// Squared distance in 64 bits.
inline int64_t dist2(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  int64_t dx = int64_t(ax) - bx, dy = int64_t(ay) - by;
  return dx * dx + dy * dy;
}

// The points found so far, with their responses.
struct CornerSet {
  int32_t* X;
  int32_t* Y;
  int32_t* response;
  int32_t count;
  int32_t capacity;
};

// Up to perCell picks in one cell: each takes the cell's maximum and either
// moves a near point there, is dropped in favour of it, joins the set, or
// evicts the weakest point below it; a full set with nothing weaker ends the
// cell by clearing it.
void pickInCell(int32_t* R, int32_t stride, const ImgRect& cell, int32_t perCell, int32_t minDist,
                CornerSet* set) {
  const int64_t minDist2 = int64_t(minDist) * minDist;
  for (int32_t pick = 0; pick < perCell; ++pick) {
    int32_t px = 0, py = 0;
    int32_t v = cellMaximum(R, stride, cell, &px, &py);
    if (v == 0) return;
    int32_t near = -1;
    for (int32_t k = 0; k < set->count && near < 0; ++k) {
      if (dist2(px, py, set->X[k], set->Y[k]) < minDist2) near = k;
    }
    int32_t target = -1;
    if (near >= 0) {
      if (v > set->response[near]) {
        target = near;
      } else {
        alnSuppressNeighbours(R, stride, set->X[near], set->Y[near], minDist, &cell);
        continue;
      }
    } else if (set->count < set->capacity) {
      target = set->count++;
    } else {
      for (int32_t k = 0; k < set->count; ++k) {
        if (set->response[k] < v && (target < 0 || set->response[k] < set->response[target])) {
          target = k;
        }
      }
      if (target < 0) {
        clearCell(R, stride, cell);
        return;
      }
    }
    set->X[target] = px;
    set->Y[target] = py;
    set->response[target] = v;
    alnSuppressNeighbours(R, stride, px, py, minDist, &cell);
  }
}

}  // namespace

// q approximates sqrt(d1^2 + d2^2) by hi + 51/256 lo, or by
// (217 hi + 145 lo) / 256 when lo is large against hi, rounded up.
int32_t alnApproxMinEigen(int32_t a, int32_t b, int32_t c) {
  int32_t d1 = a > c ? a - c : c - a;
  int32_t d2 = b < 0 ? -2 * b : 2 * b;
  int32_t hi = d1 > d2 ? d1 : d2;
  int32_t lo = d1 > d2 ? d2 : d1;
  int32_t q = 53 * hi >= 128 * lo ? hi + ((51 * lo + 255) >> 8) : (217 * hi + 145 * lo + 255) >> 8;
  return q > a + c ? 0 : (a + c - q) >> 1;
}

// Each of the first length mod count cells is one wider than length / count.
int32_t alnCellStart(int32_t origin, int32_t length, int32_t count, int32_t i) {
  if (count < 1) return origin;
  int32_t size = length / count, rem = length % count;
  return origin + i * size + (i < rem ? i : rem);
}

// A, B, C are the sums over columns x - 1..x + 1 of the triples.
void alnCornerResponseRow(const int32_t* sums, int32_t n, int32_t* out) {
  for (int32_t x = 0; x < n; ++x) {
    int32_t l = x > 0 ? x - 1 : 0;
    int32_t r = x + 1 < n ? x + 1 : n - 1;
    int32_t A = sums[3 * l] + sums[3 * x] + sums[3 * r];
    int32_t B = sums[3 * l + 1] + sums[3 * x + 1] + sums[3 * r + 1];
    int32_t C = sums[3 * l + 2] + sums[3 * x + 2] + sums[3 * r + 2];
    int32_t lambda = 0;
    if (A > kCornerThreshold && C > kCornerThreshold) lambda = alnApproxMinEigen(A, B, C);
    out[x] = lambda > kCornerThreshold ? lambda : 0;
  }
}

// Only the rows and columns within radius of (x, y) can be cleared.
void alnSuppressNeighbours(int32_t* R, int32_t stride, int32_t x, int32_t y, int32_t radius,
                           const ImgRect* cell) {
  if (R == nullptr || cell == nullptr || radius <= 0) return;
  const int64_t r2 = int64_t(radius) * radius;
  int64_t top = int64_t(y) - radius, bottom = int64_t(y) + radius + 1;
  int64_t left = int64_t(x) - radius, right = int64_t(x) + radius + 1;
  if (top < cell->top) top = cell->top;
  if (bottom > cell->bottom) bottom = cell->bottom;
  if (left < cell->left) left = cell->left;
  if (right > cell->right) right = cell->right;
  for (int64_t py = top; py < bottom; ++py) {
    int32_t* row = R + py * stride;
    for (int64_t px = left; px < right; ++px) {
      if (dist2(int32_t(px), int32_t(py), x, y) < r2) row[px] = 0;
    }
  }
}

// Work memory in one block: the response map, a ring of three product rows,
// one row of 3-row sums and the point responses.
int32_t alnDetectCorners(CvxMemHandle mem, const TrackerPlane* const levels[],
                         const TrackerPlane* const gx[], const TrackerPlane* const gy[],
                         int32_t levelCount, int32_t minDist, int32_t cellCols, int32_t cellRows,
                         int32_t perCell, int32_t maxPoints, int32_t* X, int32_t* Y,
                         const ImgRect* region) {
  if (levels == nullptr || gx == nullptr || gy == nullptr || X == nullptr || Y == nullptr ||
      levelCount < 1 || minDist < 0 || cellCols < 1 || cellRows < 1 || perCell < 0 ||
      maxPoints < 0) {
    return 0;
  }
  const TrackerPlane* level = levels[0];
  const TrackerPlane* gx0 = gx[0];
  const TrackerPlane* gy0 = gy[0];
  if (level == nullptr || gx0 == nullptr || gy0 == nullptr || gx0->data == nullptr ||
      gy0->data == nullptr || gx0->width != level->width || gx0->height != level->height ||
      gy0->width != level->width || gy0->height != level->height) {
    return 0;
  }
  const int32_t w = level->width, h = level->height;
  ImgRect area = region != nullptr ? *region : ImgRect{0, 0, w, h};
  if (area.left < 0) area.left = 0;
  if (area.top < 0) area.top = 0;
  if (area.right > w) area.right = w;
  if (area.bottom > h) area.bottom = h;
  if (rectEmpty(area) || perCell == 0 || maxPoints == 0) return 0;

  const int64_t mapCount = int64_t(w) * h;
  const int64_t rowLen = 3 * int64_t(w);
  int32_t* work = imgMemAllocArray<int32_t>(mem, mapCount + 4 * rowLen + maxPoints);
  if (work == nullptr) return ALN_CORNERS_NOMEM;
  int32_t* R = work;
  int32_t* ring = R + mapCount;
  int32_t* sums = ring + 3 * rowLen;
  CornerSet set{X, Y, sums + rowLen, 0, maxPoints};
  buildResponseMap(gx0, gy0, ring, sums, R);

  const int32_t rw = area.right - area.left, rh = area.bottom - area.top;
  for (int32_t j = 0; j < cellRows; ++j) {
    for (int32_t i = 0; i < cellCols; ++i) {
      ImgRect cell{alnCellStart(area.left, rw, cellCols, i), alnCellStart(area.top, rh, cellRows, j),
                   alnCellStart(area.left, rw, cellCols, i + 1),
                   alnCellStart(area.top, rh, cellRows, j + 1)};
      if (!rectEmpty(cell)) pickInCell(R, w, cell, perCell, minDist, &set);
    }
  }
  imgMemRelease(mem, work);
  return set.count;
}
