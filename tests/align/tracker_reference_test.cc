// Bit-exact comparisons of the corner search and of Lucas-Kanade tracking
// with straightforward re-implementations written from their rules: plain
// loops over clamped windows, no running sums; only the descriptor and the
// pyramid builders (tested on their own) are shared. Every rounding, tie and
// stop rule is exercised on many points and motions, so a deviation anywhere
// shows up as a differing position or status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "align/corners.h"
#include "align/descriptor.h"
#include "align/lucas_kanade.h"
#include "align/tracker.h"
#include "support/memory.h"
#include "support/random.h"
#include "tracker_images.h"

namespace {

using vtrtest::GrayImage;
using vtrtest::MakeTexture;
using vtrtest::TestPool;

int32_t Pix(const TrackerPlane* p, int64_t x, int64_t y) { return p->data[y * p->stride + x]; }
// Gradient planes keep signed values in unsigned bytes. The cast brings the sign back: a stored
// 0xFE reads as -2, not 254.
int32_t Grad(const TrackerPlane* p, int64_t x, int64_t y) {
  return int8_t(p->data[y * p->stride + x]);
}

// The integer smaller-eigenvalue estimate, written out again.
int32_t RefLambda(int64_t a, int64_t b, int64_t c) {
  // The smaller eigenvalue of [[a, b], [b, c]] is half of a + c minus the root of d1^2 + d2^2. The
  // root is replaced by one of two weighted sums of the larger and smaller term, each rounded up
  // by the added 255.
  int64_t d1 = std::llabs(a - c), d2 = std::llabs(2 * b);
  int64_t hi = std::max(d1, d2), lo = std::min(d1, d2);
  int64_t q = 53 * hi >= 128 * lo ? hi + ((51 * lo + 255) >> 8) : (217 * hi + 145 * lo + 255) >> 8;
  // The root can exceed the trace, for example a = c = 0 with b = 400 gives q = 800. The result is
  // then 0, never negative.
  return q > a + c ? 0 : int32_t((a + c - q) >> 1);
}

// ---------------------------------------------------------------------------
// Corner search.

// The estimate over a sweep of diagonal and off-diagonal sums, odd and even
// a + c - q, both branches of the root and q > a + c.
TEST(CornerReference, EigenvalueEstimateOverASweep) {
  // Counts positive results whose last shift drops a half, so that the check after the sweep
  // proves this rounding was really exercised.
  int32_t odd = 0;
  for (int32_t a = 0; a <= 600; a += 7) {
    for (int32_t c = 0; c <= 600; c += 11) {
      for (int32_t b = -400; b <= 400; b += 9) {
        int32_t want = RefLambda(a, b, c);
        ASSERT_EQ(alnApproxMinEigen(a, b, c), want) << a << " " << b << " " << c;
        if (want > 0) {
          int64_t d1 = std::abs(a - c), d2 = std::abs(2 * b);
          int64_t hi = std::max(d1, d2), lo = std::min(d1, d2);
          int64_t q =
              53 * hi >= 128 * lo ? hi + ((51 * lo + 255) >> 8) : (217 * hi + 145 * lo + 255) >> 8;
          odd += int32_t((a + c - q) & 1);
        }
      }
    }
  }
  EXPECT_GT(odd, 100);
  // Where 53 hi = 128 lo the first branch holds; the two differ for some k.
  int32_t branchesDiffer = 0;
  // With a - c = 53k and 2b = 128k, hi is 128k and lo is 53k, so both sides of the branch test
  // equal 6784k. At k = 20 the first formula gives 2772 and the second 2771, so a wrong comparison
  // sign would show.
  for (int32_t k = 1; k <= 200; ++k) {
    // A large trace keeps a + c far above q for every k, so no result is cut to 0 and hides a
    // difference.
    const int32_t c = 60000;
    EXPECT_EQ(alnApproxMinEigen(c + 53 * k, 64 * k, c), RefLambda(c + 53 * k, 64 * k, c)) << k;
    int64_t first = 128 * k + ((51 * 53 * k + 255) >> 8);
    int64_t second = (217 * 128 * k + 145 * 53 * k + 255) >> 8;
    branchesDiffer += first != second;
  }
  EXPECT_GT(branchesDiffer, 0);
  // The largest 3 x 3 sums of 8-bit gradients stay exact.
  EXPECT_EQ(alnApproxMinEigen(147456, 0, 147456), 147456);
  // The most extreme off-diagonal sum: d1 = 0 and d2 = 294912, so q equals the trace and the
  // estimate is exactly 0.
  EXPECT_EQ(alnApproxMinEigen(147456, -147456, 147456), RefLambda(147456, -147456, 147456));
  // Here d1 = d2 = 2, which takes the second branch: (434 + 290 + 255) >> 8 = 3, then (402 - 3) >>
  // 1 = 199. The exact eigenvalue is about 199.59.
  EXPECT_EQ(alnApproxMinEigen(202, 1, 200), 199);
}

// The response v stays with the position because later candidates are compared with it and may
// take the point's place.
struct RefCorner {
  int32_t x, y, v;
};

// Response of every pixel from clamped 3 x 3 sums of the gradient products.
std::vector<int32_t> RefResponse(const TrackerPlane* gx, const TrackerPlane* gy) {
  const int32_t w = gx->width, h = gx->height;
  std::vector<int32_t> R(size_t(w) * size_t(h), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      int64_t A = 0, B = 0, C = 0;
      for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
          // Clamping repeats border pixels instead of shrinking the window. At pixel (0, 0) its
          // own gradients enter the sums four times.
          int32_t cx = std::clamp(x + dx, 0, w - 1), cy = std::clamp(y + dy, 0, h - 1);
          int64_t a = Grad(gx, cx, cy), b = Grad(gy, cx, cy);
          A += a * a;
          B += a * b;
          C += b * b;
        }
      }
      // Both diagonal sums and the estimate must exceed 152. Anything else stays 0, which the
      // selection reads as "no candidate".
      if (A > 152 && C > 152) {
        int32_t l = RefLambda(A, B, C);
        R[size_t(y) * size_t(w) + size_t(x)] = l > 152 ? l : 0;
      }
    }
  }
  return R;
}

// The cell-by-cell selection, rule by rule.
std::vector<RefCorner> RefCorners(const TrackerPlane* gx, const TrackerPlane* gy,
                                  const ImgRect& region, int32_t minDist, int32_t cellCols,
                                  int32_t cellRows, int32_t perCell, int32_t maxPoints) {
  const int32_t w = gx->width;
  // A private copy of the responses. The selection uses it up by setting suppressed pixels to 0.
  std::vector<int32_t> R = RefResponse(gx, gy);
  auto at = [&](int32_t x, int32_t y) -> int32_t& { return R[size_t(y) * size_t(w) + size_t(x)]; };
  const int32_t rw = region.right - region.left, rh = region.bottom - region.top;
  // The remainder goes to the first columns and rows, one pixel each. A region 54 wide in 5
  // columns gives widths 11, 11, 11, 11, 10, so the cells cover the region without gaps or
  // overlap.
  const int32_t cw = rw / cellCols, remW = rw % cellCols, ch = rh / cellRows, remH = rh % cellRows;
  std::vector<RefCorner> pts;
  // The comparisons with this square are strict, so points exactly minDist apart may both stay.
  // With minDist 0 nothing is ever suppressed, and a cell's maximum is found again on each pick.
  const int64_t md2 = int64_t(minDist) * minDist;
  for (int32_t j = 0; j < cellRows; ++j) {
    int32_t top = region.top + j * ch + std::min(j, remH);
    int32_t bottom = top + ch + (j < remH ? 1 : 0);
    for (int32_t i = 0; i < cellCols; ++i) {
      int32_t left = region.left + i * cw + std::min(i, remW);
      int32_t right = left + cw + (i < remW ? 1 : 0);
      // Clears responses only inside the current cell. A strong pixel just across a cell border
      // survives, and the search through the accepted points has to catch it when its own cell is
      // visited.
      auto suppress = [&](int32_t cx, int32_t cy) {
        for (int32_t y = top; y < bottom; ++y) {
          for (int32_t x = left; x < right; ++x) {
            int64_t dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < md2) at(x, y) = 0;
          }
        }
      };
      for (int32_t pick = 0; pick < perCell; ++pick) {
        int32_t v = 0, px = 0, py = 0;
        for (int32_t y = top; y < bottom; ++y) {
          for (int32_t x = left; x < right; ++x) {
            // The strict comparison makes the first maximum in row order win a tie.
            if (at(x, y) > v) {
              v = at(x, y);
              px = x;
              py = y;
            }
          }
        }
        if (v == 0) break;
        int32_t near = -1;
        // Stops at the first accepted point within range in list order, which need not be the
        // closest one. This order decides which point is replaced.
        for (size_t k = 0; k < pts.size(); ++k) {
          int64_t dx = px - pts[k].x, dy = py - pts[k].y;
          if (dx * dx + dy * dy < md2) {
            near = int32_t(k);
            break;
          }
        }
        if (near >= 0) {
          // A stronger candidate takes over the old point's index, so the number and order of the
          // points do not change. An equal or weaker one is dropped by clearing the area around
          // the old point, which includes the candidate. Either way one pick of the cell is spent.
          if (v > pts[size_t(near)].v) {
            pts[size_t(near)] = {px, py, v};
            suppress(px, py);
          } else {
            suppress(pts[size_t(near)].x, pts[size_t(near)].y);
          }
        } else if (int32_t(pts.size()) < maxPoints) {
          pts.push_back({px, py, v});
          suppress(px, py);
        } else {
          // The set is full: look for the weakest point strictly below v, the earliest one on a
          // tie, and reuse its index.
          int32_t weakest = -1;
          for (size_t k = 0; k < pts.size(); ++k) {
            if (pts[k].v < v && (weakest < 0 || pts[k].v < pts[size_t(weakest)].v)) {
              weakest = int32_t(k);
            }
          }
          if (weakest >= 0) {
            pts[size_t(weakest)] = {px, py, v};
            suppress(px, py);
          } else {
            // v is the cell's maximum, so if it beats no accepted point, no other pixel here can.
            // Clearing the cell makes the next pick find 0 and stop.
            for (int32_t y = top; y < bottom; ++y) {
              for (int32_t x = left; x < right; ++x) at(x, y) = 0;
            }
          }
        }
      }
    }
  }
  return pts;
}

struct CornerCase {
  int32_t w, h;
  int32_t spread;  // gradients drawn from -spread..spread
  int32_t step;    // and rounded to multiples of step (coarse steps: many ties)
  // perCell limits the picks, not the points gained: a pick that only replaces or suppresses
  // counts too.
  int32_t minDist, cols, rows, perCell, maxPoints;
};

// Random gradient planes give many candidates, near neighbours, equal
// responses and full sets; every case must give the same points in the
// same order.
TEST(CornerReference, RandomGradientsGiveTheSamePoints) {
  // The first case can never fill its set, since 5 x 4 cells with 5 picks give at most 100 of 128
  // points. The second has the same shape with room for 12, which brings in the replacement of
  // weak points.
  const CornerCase cases[] = {
      {61, 47, 20, 1, 5, 5, 4, 5, 128}, {61, 47, 20, 1, 5, 5, 4, 5, 12},
      {61, 47, 9, 1, 0, 3, 3, 4, 20},   {40, 33, 127, 1, 3, 4, 5, 3, 7},
      {57, 29, 6, 1, 8, 2, 2, 9, 128},  {35, 39, 15, 1, 25, 5, 4, 5, 6},
      {33, 35, 30, 1, 1, 7, 7, 2, 40},  {61, 47, 12, 12, 5, 5, 4, 5, 128},
      {61, 47, 12, 12, 3, 5, 4, 5, 9},  {45, 41, 9, 9, 0, 4, 4, 3, 11},
      {52, 44, 10, 10, 4, 3, 3, 6, 5},
  };
  uint32_t seed = 1;
  for (const CornerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " spread " << c.spread << " minDist "
                                    << c.minDist << " maxPoints " << c.maxPoints);
    TestPool pool;
    // The expected points depend on the gradient planes alone, so the level's pixels are left as
    // created.
    TrackerPlane* level = alnPlaneCreate(pool.mem(), c.w, c.h);
    TrackerPlane* gx = alnGradPlaneCreate(pool.mem(), c.w, c.h);
    TrackerPlane* gy = alnGradPlaneCreate(pool.mem(), c.w, c.h);
    ASSERT_TRUE(level && gx && gy);
    vtrtest::Rng rng(seed++);
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        // Coarse values, so that equal responses are common.
        int32_t a = (int32_t(rng.below(uint32_t(2 * c.spread + 1))) - c.spread) / c.step * c.step;
        // Division truncates toward zero. With spread 12 and step 12 the only values are -12, 0
        // and 12, and 23 of the 25 possible draws give 0.
        int32_t b = (int32_t(rng.below(uint32_t(2 * c.spread + 1))) - c.spread) / c.step * c.step;
        gx->data[y * gx->stride + x] = uint8_t(int8_t(a));
        gy->data[y * gy->stride + x] = uint8_t(int8_t(b));
      }
    }
    // Right and bottom are exclusive. All four margins differ, so a mix-up of sides or axes
    // changes the points.
    const ImgRect region{3, 2, c.w - 4, c.h - 1};
    std::vector<RefCorner> want =
        RefCorners(gx, gy, region, c.minDist, c.cols, c.rows, c.perCell, c.maxPoints);
    std::vector<int32_t> X(size_t(c.maxPoints)), Y(size_t(c.maxPoints));
    const TrackerPlane* levels[] = {level};
    const TrackerPlane* gxs[] = {gx};
    const TrackerPlane* gys[] = {gy};
    int32_t n = alnDetectCorners(pool.mem(), levels, gxs, gys, 1, c.minDist, c.cols, c.rows,
                                 c.perCell, c.maxPoints, X.data(), Y.data(), &region);
    ASSERT_EQ(n, int32_t(want.size()));
    // Two empty lists would agree as well, so each case must yield at least one point.
    EXPECT_GT(n, 0);
    for (int32_t k = 0; k < n; ++k) {
      EXPECT_EQ(X[size_t(k)], want[size_t(k)].x) << "point " << k;
      EXPECT_EQ(Y[size_t(k)], want[size_t(k)].y) << "point " << k;
    }
    alnPlaneFree(pool.mem(), level);
    alnGradPlaneFree(pool.mem(), gx);
    alnGradPlaneFree(pool.mem(), gy);
  }
}

// The tracker's own points: the region inside the margin, the swapped grid
// and the corner spacing from the reference size.
TEST(CornerReference, TrackerPointsAreTheSearchResult) {
  const int32_t sizes[][2] = {{150, 110}, {90, 130}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
    GrayImage ref = MakeTexture(s[0], s[1]);
    PlanarImage img = ref.view();
    TestPool pool;
    FeatureTracker* t = alnTrackerInit(pool.mem(), &img, 5, 4, 5, 128, 1, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    const int32_t w = s[0], h = s[1];
    // Integer divisions: 150 gives 30 and then 7, 130 gives 26 and then 6.
    const int32_t minDist = (std::max(w, h) / 5) / 4;
    // The longer side gets 5 cells. The portrait size therefore runs with the two grid arguments
    // swapped.
    const int32_t cols = w >= h ? 5 : 4, rows = w >= h ? 4 : 5;
    std::vector<RefCorner> want = RefCorners(
        t->gradX[0], t->gradY[0], ImgRect{10, 10, w - 10, h - 10}, minDist, cols, rows, 5, 128);
    ASSERT_EQ(t->pointCount, int32_t(want.size()));
    EXPECT_GT(t->pointCount, 10);
    for (int32_t k = 0; k < t->pointCount; ++k) {
      EXPECT_EQ(t->refX[k], float(want[size_t(k)].x)) << "point " << k;
      EXPECT_EQ(t->refY[k], float(want[size_t(k)].y)) << "point " << k;
    }
    alnTrackerDestroy(pool.mem(), t);
  }
}

// ---------------------------------------------------------------------------
// Lucas-Kanade tracking.

int64_t RoundHalfAway(double v) {
  // Mirrors negative values before flooring: -2.5 becomes -3, where floor(v + 0.5) alone would
  // give -2.
  return int64_t(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// Means of gx^2, gx gy, gy^2 over the clipped window; false when it is empty.
bool RefTensor(const TrackerPlane* gx, const TrackerPlane* gy, int64_t x, int64_t y, int32_t r,
               double* xx, double* xy, double* yy) {
  // Windows at the border lose pixels, so the sums are divided by the number of pixels really
  // visited. The means stay comparable with those of a full window.
  int64_t sxx = 0, sxy = 0, syy = 0, n = 0;
  for (int64_t row = std::max<int64_t>(y - r, 0); row <= std::min<int64_t>(y + r, gx->height - 1);
       ++row) {
    for (int64_t col = std::max<int64_t>(x - r, 0); col <= std::min<int64_t>(x + r, gx->width - 1);
         ++col) {
      int64_t a = Grad(gx, col, row), b = Grad(gy, col, row);
      sxx += a * a;
      sxy += a * b;
      syy += b * b;
      ++n;
    }
  }
  if (n == 0) return false;
  *xx = double(sxx) / double(n);
  *xy = double(sxy) / double(n);
  *yy = double(syy) / double(n);
  return true;
}

// Status -1 marks a lost point, whose x and y are then the unchanged input position. Otherwise it
// is the descriptor distance, or 0 when no descriptor was given.
struct RefTrackResult {
  float x, y;
  int32_t status;
};

// One point, step by step as the rules are written.
RefTrackResult RefTrackPoint(const TrackerPlane* const refLevels[],
                             const TrackerPlane* const gradX[], const TrackerPlane* const gradY[],
                             const TrackerPlane* const J[], int32_t levels, int32_t r, float x,
                             float y, const uint8_t* refDesc) {
  const RefTrackResult lost{x, y, -1};
  const TrackerPlane* I0 = refLevels[0];
  const int64_t w0 = I0->width, h0 = I0->height;
  const int64_t rx = RoundHalfAway(x), ry = RoundHalfAway(y);
  // The limits are not symmetric: in a 96 x 72 frame x may be 2 to 93 and y 2 to 70.
  if (!(1 < rx && rx < w0 - 2 && 1 < ry && ry < h0 - 1)) return lost;
  double Gxx, Gxy, Gyy;
  if (!RefTensor(gradX[0], gradY[0], rx, ry, r, &Gxx, &Gxy, &Gyy)) return lost;
  // The means are cut to integers before the estimate, so a value just below the limit is not
  // rounded up into acceptance.
  if (RefLambda(int64_t(std::trunc(Gxx)), int64_t(std::trunc(Gxy)), int64_t(std::trunc(Gyy))) < 3) {
    return lost;
  }
  // Displacement found on the previous, coarser level, in whole pixels of that level. It is 0 at
  // the coarsest level, and stays 0 throughout when there is only one.
  int64_t prevX = 0, prevY = 0;
  for (int32_t L = levels - 1; L >= 1; --L) {
    const TrackerPlane* I = refLevels[L];
    const TrackerPlane* gx = gradX[L];
    const TrackerPlane* gy = gradY[L];
    const int64_t width = I->width, height = I->height;
    const int64_t lx = rx >> L, ly = ry >> L;
    if (!RefTensor(gx, gy, lx, ly, r, &Gxx, &Gxy, &Gyy)) return lost;
    const double det = Gxx * Gyy - Gxy * Gxy;
    // The solve below divides by the determinant, so a window without two clear gradient
    // directions is given up.
    if (std::fabs(det) < 108.0) return lost;
    // One pixel on the coarser level is two on this one, so the start is twice the last result.
    int64_t gX = 2 * prevX, gY = 2 * prevY, X = 0, Y = 0;
    for (int32_t it = 0; it < 10; ++it) {
      int64_t sx = 0, sy = 0, n = 0;
      for (int64_t row = ly - r; row <= ly + r; ++row) {
        // A pixel counts only if both it and its shifted partner lie inside the planes. The
        // overlap can therefore change from one iteration to the next, and n is counted anew each
        // time.
        if (row < 0 || row >= height || row + gY < 0 || row + gY >= height) continue;
        for (int64_t col = lx - r; col <= lx + r; ++col) {
          if (col < 0 || col >= width || col + gX < 0 || col + gX >= width) continue;
          int64_t diff = Pix(I, col, row) - Pix(J[L], col + gX, row + gY);
          sx += Grad(gx, col, row) * diff;
          sy += Grad(gy, col, row) * diff;
          ++n;
        }
      }
      if (n == 0) return lost;
      const double bx = double(sx) / double(n), by = double(sy) / double(n);
      // Cramer's rule for the 2 x 2 system of mean gradient products and mean gradient-weighted
      // differences. The same solve is used at level 0.
      const double dx = (Gyy * bx - Gxy * by) / det, dy = (Gxx * by - Gxy * bx) / det;
      // Coarse levels keep whole pixels only. A step below the 0.4 stop limit rounds back to the
      // same position, so stopping there loses nothing.
      gX = RoundHalfAway(double(gX) + dx);
      gY = RoundHalfAway(double(gY) + dy);
      X = lx + gX;
      Y = ly + gY;
      if (X < 1) return lost;
      if (std::fabs(dx) < 0.4 && std::fabs(dy) < 0.4) break;
      // Each position that leaves the loop here also fails the range check after it, so the point
      // ends up lost.
      if (X >= width - 1 || Y <= 0 || Y >= height) break;
    }
    if (!(1 <= X && X <= width - 2 && 1 <= Y && Y <= height - 1)) return lost;
    // Lost only if both the change from the start and the total shift reach the radius on some
    // axis. With r = 10 and a start of 16, ending at 20 is kept because the change is 4, and
    // ending at 4 is kept because the total is 4.
    if ((std::llabs(gX - 2 * prevX) >= r || std::llabs(gY - 2 * prevY) >= r) &&
        (std::llabs(gX) >= r || std::llabs(gY) >= r)) {
      return lost;
    }
    prevX = gX;
    prevY = gY;
  }
  const TrackerPlane* gx = gradX[0];
  const TrackerPlane* gy = gradY[0];
  if (!RefTensor(gx, gy, rx, ry, r, &Gxx, &Gxy, &Gyy)) return lost;
  const double det = Gxx * Gyy - Gxy * Gxy;
  if (std::fabs(det) < 108.0) return lost;
  // Level 0 works in sixteenths of a pixel. A level 1 pixel is two pixels here, hence 32: a shift
  // of 3 becomes 96 sixteenths, or 6 pixels.
  int64_t dX = 32 * prevX, dY = 32 * prevY, ix = 0, iy = 0;
  for (int32_t it = 0; it < 10; ++it) {
    // The shift floors and the mask gives a remainder of 0 to 15 for negative values too: -5
    // splits into -1 and 11.
    const int64_t ox = dX >> 4, oy = dY >> 4, fx = dX & 15, fy = dY & 15;
    int64_t sx = 0, sy = 0, n = 0;
    for (int64_t row = ry - r; row <= ry + r; ++row) {
      // Interpolation reads the next row and column even when the fraction is 0, so both must
      // exist. With no displacement the last row and column are left out.
      if (row < 0 || row >= h0 || row + oy < 0 || row + oy + 1 >= h0) continue;
      for (int64_t col = rx - r; col <= rx + r; ++col) {
        if (col < 0 || col >= w0 || col + ox < 0 || col + ox + 1 >= w0) continue;
        const int64_t qx = col + ox, qy = row + oy;
        const int64_t hA =
            16 * Pix(J[0], qx, qy) + (Pix(J[0], qx + 1, qy) - Pix(J[0], qx, qy)) * fx;
        const int64_t hB =
            16 * Pix(J[0], qx, qy + 1) + (Pix(J[0], qx + 1, qy + 1) - Pix(J[0], qx, qy + 1)) * fx;
        const int64_t j16 = (16 * hA + (hB - hA) * fy + 8) >> 4;
        // hA and hB are in sixteenths of a grey level, and the vertical blend is rounded back to
        // that scale. The reference pixel is scaled to match, and the means below divide by 16
        // again.
        const int64_t diff = 16 * Pix(I0, col, row) - j16;
        sx += Grad(gx, col, row) * diff;
        sy += Grad(gy, col, row) * diff;
        ++n;
      }
    }
    if (n == 0) return lost;
    const double bx = double(sx) / 16.0 / double(n), by = double(sy) / 16.0 / double(n);
    const double dx = (Gyy * bx - Gxy * by) / det, dy = (Gxx * by - Gxy * bx) / det;
    // Adding 0.5 and truncating is not symmetric: a step of 0.1 gives 2 sixteenths but -0.1 gives
    // only -1. RoundHalfAway would give -2 and a different path.
    dX += int64_t(std::trunc(16.0 * dx + 0.5));
    dY += int64_t(std::trunc(16.0 * dy + 0.5));
    ix = (16 * rx + dX) >> 4;
    iy = (16 * ry + dY) >> 4;
    if (ix < 3) return lost;
    // The step has already been added at this point, and a small one can still count: 0.035 moves
    // the point by one sixteenth.
    if (std::fabs(dx) < 0.04 && std::fabs(dy) < 0.04) break;
    if (ix >= w0 - 3 || iy < 3 || iy >= h0 - 2) break;
  }
  if (!(3 <= ix && ix <= w0 - 4 && 3 <= iy && iy <= h0 - 3)) return lost;
  // The shifts floor here as well: -145 sixteenths count as -10 pixels and reach a radius of 10,
  // while +145 count as 9 and do not.
  if ((std::llabs((dX - 32 * prevX) >> 4) >= r || std::llabs((dY - 32 * prevY) >> 4) >= r) &&
      (std::llabs(dX >> 4) >= r || std::llabs(dY >> 4) >= r)) {
    return lost;
  }
  // The displacement is added to the unrounded input, so its fraction survives: x = 20.25 with dX
  // = 40 gives 22.75. The window and the descriptor use the rounded point, here ix = 22.
  RefTrackResult out{x + float(dX) / 16.0f, y + float(dY) / 16.0f, 0};
  if (refDesc != nullptr) {
    uint8_t cur[32];
    alnDescribePoint(J[0]->data, J[0]->stride, J[0]->width, J[0]->height, int32_t(ix), int32_t(iy),
                     cur);
    out.status = alnHamming256(refDesc, cur);
  }
  return out;
}

// A reference pyramid with gradients and a frame pyramid of the given depth,
// built with the tracker's level operations.
class Pyramid {
 public:
  // Rows of planes_ hold the reference, its x and y gradients, and the frame. All are sized from
  // the reference, so both images must have the same size. Callers must check ok() before using
  // the levels.
  Pyramid(CvxMemHandle mem, GrayImage& ref, GrayImage& frame, int32_t levels)
      : mem_(mem), levels_(levels) {
    PlanarImage r = ref.view(), f = frame.view();
    for (int32_t L = 0; L < levels; ++L) {
      planes_[0][L] = alnPlaneCreate(mem, ref.width >> L, ref.height >> L);
      planes_[1][L] = alnGradPlaneCreate(mem, ref.width >> L, ref.height >> L);
      planes_[2][L] = alnGradPlaneCreate(mem, ref.width >> L, ref.height >> L);
      planes_[3][L] = alnPlaneCreate(mem, ref.width >> L, ref.height >> L);
      // Allocation goes on after a failure and only the flag records it. The destructor then
      // releases whatever exists and passes null for the rest.
      for (int32_t k = 0; k < 4; ++k) ok_ = ok_ && planes_[k][L] != nullptr;
    }
    if (!ok_) return;
    // Sized for the widest level and reused for the narrower ones.
    std::vector<int32_t> scratch(3 * size_t(ref.width));
    ok_ = alnLoadLevel0(&r, planes_[0][0]) == HDR_OK && alnLoadLevel0(&f, planes_[3][0]) == HDR_OK;
    for (int32_t L = 0; ok_ && L < levels; ++L) {
      // The gradient step also fills the next reference level, so levels must be handled from fine
      // to coarse. The last one has no successor and passes null.
      TrackerPlane* next = L + 1 < levels ? planes_[0][L + 1] : nullptr;
      ok_ = alnLevelGradients(scratch.data(), planes_[0][L], planes_[1][L], planes_[2][L], next) ==
            HDR_OK;
      if (ok_ && next != nullptr) {
        // The frame needs no gradients, so its next level is built separately.
        ok_ = alnBuildNextLevel(scratch.data(), planes_[3][L], planes_[3][L + 1]) == HDR_OK;
      }
    }
    for (int32_t L = 0; L < levels; ++L) {
      I[L] = planes_[0][L];
      gx[L] = planes_[1][L];
      gy[L] = planes_[2][L];
      J[L] = planes_[3][L];
    }
  }
  ~Pyramid() {
    for (auto& row : planes_) {
      for (int32_t L = 0; L < levels_; ++L) alnPlaneFree(mem_, row[L]);
    }
  }
  bool ok() const { return ok_; }
  const TrackerPlane* I[ALN_MAX_LEVELS] = {};
  const TrackerPlane* gx[ALN_MAX_LEVELS] = {};
  const TrackerPlane* gy[ALN_MAX_LEVELS] = {};
  const TrackerPlane* J[ALN_MAX_LEVELS] = {};

 private:
  CvxMemHandle mem_;
  int32_t levels_;
  bool ok_ = true;
  TrackerPlane* planes_[4][ALN_MAX_LEVELS] = {};
};

// dx and dy are in pixels and angle is in radians, applied about the image centre.
struct LkCase {
  const char* name;
  int32_t w, h;
  double dx, dy, angle;
  int32_t levels, radius;
};

class LkReference : public testing::TestWithParam<LkCase> {};

// Points on a dense grid, at half-pixel and odd sub-pixel positions and near
// every border, tracked through every level: positions and status equal the
// step-by-step computation exactly.
TEST_P(LkReference, EveryPointEqualsTheStepByStepResult) {
  const LkCase& c = GetParam();
  GrayImage ref = MakeTexture(c.w, c.h);
  GrayImage frame = MakeTexture(c.w, c.h, c.dx, c.dy, c.angle, c.w / 2.0, c.h / 2.0);
  TestPool pool;
  Pyramid P(pool.mem(), ref, frame, c.levels);
  ASSERT_TRUE(P.ok());
  const TrackerPlane* const* J = P.J;
  std::vector<float> x, y;
  // About 24 columns of points, at least every third pixel.
  const int32_t step = std::max(3, c.w / 24);
  // The grid starts at pixel 0 on purpose: points too close to a border must be reported lost by
  // both sides.
  for (int32_t py = 0; py < c.h; py += step) {
    for (int32_t px = 0; px < c.w; px += step) {
      x.push_back(float(px));
      y.push_back(float(py));
    }
  }
  vtrtest::Rng rng(uint32_t(c.w * 7 + c.h));
  // Sixteenths are exact in float. The offset of -0.5 lets positions fall on halves and just
  // outside the image, which tests the rounding to the start pixel.
  for (int32_t k = 0; k < 200; ++k) {
    x.push_back(float(rng.below(uint32_t(16 * c.w))) / 16.0f - 0.5f);
    y.push_back(float(rng.below(uint32_t(16 * c.h))) / 16.0f - 0.5f);
  }
  const size_t n = x.size();
  std::vector<uint8_t> refDesc(32 * n), curDesc(32 * n);
  const TrackerPlane* I0 = P.I[0];
  for (size_t j = 0; j < n; ++j) {
    alnDescribePoint(I0->data, I0->stride, I0->width, I0->height, int32_t(std::lround(x[j])),
                     int32_t(std::lround(y[j])), refDesc.data() + 32 * j);
  }
  std::vector<float> ox(n), oy(n);
  std::vector<int32_t> status(n);
  int32_t tracked =
      alnLkTrackPoints(P.I, P.gx, P.gy, J, c.levels, c.radius, x.data(), y.data(), int32_t(n),
                       ox.data(), oy.data(), status.data(), refDesc.data(), curDesc.data());
  int32_t wantTracked = 0, mismatches = 0;
  for (size_t j = 0; j < n; ++j) {
    RefTrackResult want =
        RefTrackPoint(P.I, P.gx, P.gy, J, c.levels, c.radius, x[j], y[j], refDesc.data() + 32 * j);
    if (want.status >= 0) ++wantTracked;
    // Exact float comparison is intended: both sides must arrive at the same count of sixteenths
    // and the same descriptor distance.
    bool same = ox[j] == want.x && oy[j] == want.y && status[j] == want.status;
    // Details are printed for the first ten mismatches only. The total is still checked after the
    // loop.
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << "point " << x[j] << ", " << y[j] << ": got " << ox[j] << ", " << oy[j]
                    << " status " << status[j] << "; want " << want.x << ", " << want.y
                    << " status " << want.status;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(tracked, wantTracked);
  // Agreement on lost points alone would prove little, so more than an eighth of the points must
  // be tracked.
  EXPECT_GT(wantTracked, int32_t(n / 8));
}

// Larger motions come with more levels: a shift of 17 pixels is only about 2 at the coarsest of
// four levels, well inside the window.
const LkCase kLkCases[] = {
    {"identical", 96, 72, 0.0, 0.0, 0.0, 3, 10},
    {"integer_3_m2", 96, 72, 3.0, -2.0, 0.0, 3, 10},
    {"subpixel_2p3_m1p6", 96, 72, 2.3, -1.6, 0.0, 3, 10},
    {"subpixel_m0p7_0p4", 81, 67, -0.7, 0.4, 0.0, 3, 10},
    {"large_m13_9", 112, 90, -13.0, 9.0, 0.0, 3, 10},
    {"rotation", 96, 72, 1.2, 0.8, 0.03, 3, 10},
    {"one_level", 64, 50, 1.6, -2.2, 0.0, 1, 10},
    {"two_levels_radius_4", 73, 59, 4.4, 3.1, 0.0, 2, 4},
    {"radius_6", 128, 96, -9.3, 6.6, 0.0, 3, 6},
    {"four_levels", 160, 128, 17.0, -11.0, 0.0, 4, 10},
    {"four_levels_subpixel", 150, 124, -21.4, 6.7, 0.0, 4, 10},
};
INSTANTIATE_TEST_SUITE_P(Motions, LkReference, testing::ValuesIn(kLkCases),
                         [](const testing::TestParamInfo<LkCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, which is why signs and decimal points are spelled with
                           // letters.
                           return std::string(info.param.name);
                         });

}  // namespace
