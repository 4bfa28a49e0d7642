// ransac.cc: RANSAC fit of a Homography to point pairs, with its fixed
// generator, sample drawing, closed-form solver and plausibility test.
#include "align/ransac.h"

#include <math.h>

#include "align/homography.h"

const int32_t kAlnRansacIterations[151] = {
    4713, 4268, 3873, 3521, 3207, 2925, 2673, 2446, 2242, 2058,
    1892, 1742, 1606, 1482, 1370, 1267, 1174, 1089, 1011, 939,
    874,  814,  759,  708,  661,  618,  578,  542,  508,  476,
    447,  420,  395,  371,  350,  329,  310,  293,  276,  261,
    247,  233,  221,  209,  198,  188,  178,  169,  160,  152,
    145,  137,  131,  124,  118,  113,  107,  102,  97,   93,
    89,   85,   81,   77,   74,   70,   67,   64,   62,   59,
    56,   54,   52,   50,   47,   45,   44,   42,   40,   38,
    37,   35,   34,   33,   31,   30,   29,   28,   27,   26,
    25,   24,   23,   22,   21,   20,   19,   19,   18,   17,
    16,   16,   15,   15,   14,   14,   13,   13,   12,   12,
    11,   11,   10,   10,   9,    9,    9,    8,    8,    8,
    7,    7,    7,    6,    6,    6,    6,    5,    5,    5,
    5,    4,    4,    4,    4,    4,    3,    3,    3,    3,
    3,    2,    2,    2,    2,    2,    1,    1,    1,    1,
    0,
};

namespace {

constexpr int32_t kSampleSize = 5;
constexpr int32_t kMaxDraws = 1000;
constexpr double kInlierDist2 = 1.0;    // squared pixels
constexpr double kMinDenominator = 1e-12;
constexpr double kCollinearTan = 0.017444444444444446;  // 3.14 / 180: about one degree
constexpr double kSlantTan = 0.06977777777777779;       // 4 * 3.14 / 180: about 4 degrees
constexpr double kMinScale = 0.95;
constexpr double kMinCornerW = 0.05;

// 1 when the model carries (x1, y1) to within one pixel of (x2, y2); a
// denominator below 1e-12 in magnitude never does.
inline bool IsInlier(const double m[4], const double t[2], const double p[2], float x1, float y1,
                     float x2, float y2) {
  double w = alnDenominator(p, x1, y1);
  if (fabs(w) < kMinDenominator) return false;
  double nu, nv;
  alnNumerators(m, t, x1, y1, &nu, &nv);
  double du = nu / w - double(x2);
  double dv = nv / w - double(y2);
  return du * du + dv * dv <= kInlierDist2;
}

// Number of the n pairs that the model carries to within one pixel.
int32_t CountInliers(const double m[4], const double t[2], const double p[2], const float* x1,
                     const float* y1, const float* x2, const float* y2, int32_t n) {
  int32_t count = 0;
  for (int32_t j = 0; j < n; ++j) count += IsInlier(m, t, p, x1[j], y1[j], x2[j], y2[j]) ? 1 : 0;
  return count;
}

// True when the candidate lies within city-block distance spread of a point
// already in the sample (summed in f32, compared in f64).
bool Crowded(const float* sx, const float* sy, int32_t count, float x, float y, int32_t spread) {
  for (int32_t s = 0; s < count; ++s) {
    float dist = fabsf(x - sx[s]) + fabsf(y - sy[s]);
    if (double(dist) <= double(spread)) return true;
  }
  return false;
}

// Leaves the n <= 4 result: the mean translation when plausible, else the
// identity.
void MeanTranslation(int32_t width, int32_t height, const float* x1, const float* y1,
                     const float* x2, const float* y2, int32_t n, double m[4], double t[2],
                     double p[2]) {
  alnSetIdentity(m, t, p);
  if (n <= 0) return;
  double sx = 0.0, sy = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    sx += double(x2[i]) - double(x1[i]);
    sy += double(y2[i]) - double(y1[i]);
  }
  t[0] = sx / double(n);
  t[1] = sy / double(n);
  if (!alnHomographyPlausible(width, height, m, t, p)) alnSetIdentity(m, t, p);
}

}  // namespace

uint32_t alnRandomStep(uint64_t* state) {
  uint64_t s = *state;
  int64_t lo = int64_t(int32_t(uint32_t(s)));
  uint64_t hi = s >> 32;
  // (i64)(i32)lo * 4164903690 stays inside i64; the sum wraps mod 2^64.
  s = uint64_t(lo * int64_t(4164903690LL)) + hi;
  *state = s;
  return uint32_t(s);
}

int32_t alnRejectCollinear(const float* xs, const float* ys, int32_t count, float x, float y) {
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      double ex = double(xs[j]) - double(xs[i]);
      double ey = double(ys[j]) - double(ys[i]);
      double dx = double(x) - double(xs[i]);
      double dy = double(y) - double(ys[i]);
      if (fabs(ex * dy - ey * dx) < fabs(ex * dx + ey * dy) * kCollinearTan) return 1;
    }
  }
  return 0;
}

int32_t alnDrawSample(int32_t* index, const float* x1, const float* y1, const float* x2,
                      const float* y2, int32_t n, float sx1[], float sy1[], float sx2[],
                      float sy2[], int32_t want, uint64_t* state, int32_t minSpread) {
  if (want > n) want = n;
  int32_t count = 0;
  if (want <= 0) return 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t draw = alnRandomStep(state);
    int32_t j = i + int32_t(draw % uint32_t(n - i));
    int32_t c = index[j];
    index[j] = index[i];
    index[i] = c;
    float ax = x1[c], ay = y1[c], bx = x2[c], by = y2[c];
    if (Crowded(sx1, sy1, count, ax, ay, minSpread) || Crowded(sx2, sy2, count, bx, by, minSpread))
      continue;
    if (alnRejectCollinear(sx1, sy1, count, ax, ay) || alnRejectCollinear(sx2, sy2, count, bx, by))
      continue;
    sx1[count] = ax;
    sy1[count] = ay;
    sx2[count] = bx;
    sy2[count] = by;
    if (++count == want) break;
  }
  return count;
}

// Least squares over the 2 count equations
//   a x + b y + tx + g x X + h y X = X,   c x + d y + ty + g x Y + h y Y = Y
// ((x, y) reference, (X, Y) other frame), solved in closed form:
// 1. Translation: with every regressor centred on its mean (x' = x - mean x,
//    p1 = xX - mean xX, p2 = yX - mean yX, q1 = xY - ..., q2 = yY - ...,
//    X' = X - mean X, Y' = Y - mean Y) the equations lose tx and ty:
//    a x' + b y' + g p1 + h p2 = X' and c x' + d y' + g q1 + h q2 = Y', and
//    tx = mean X - a mean x - b mean y - g mean xX - h mean yX (ty likewise).
// 2. Linear part: for fixed g, h, (a, b) = S^-1 [<x',X' - g p1 - h p2>,
//    <y',X' - g p1 - h p2>] with S the centred second moments of (x', y')
//    and D1 = det S; (c, d) the same with Y', q1, q2.
// 3. Putting these back leaves the residual of each equation projected off
//    span(x', y'): with <u,v>_ = <u,v> - [<x',u> <y',u>] S^-1 [<x',v> <y',v>]^T
//    the normal equations of (g, h) are
//      [<p1,p1>_ + <q1,q1>_   <p1,p2>_ + <q1,q2>_] [g]   [<p1,X'>_ + <q1,Y'>_]
//      [<p1,p2>_ + <q1,q2>_   <p2,p2>_ + <q2,q2>_] [h] = [<p2,X'>_ + <q2,Y'>_]
//    with determinant D2, solved by Cramer's rule.
// Every inner product is a mean (sum times 1 / count) of centred values.
int32_t alnSolveHomography(const float* x1, const float* y1, const float* x2, const float* y2,
                           int32_t count, double m[4], double t[2], double p[2]) {
  if (count < 4) return ALN_RANSAC_TOO_FEW;
  const double inv = 1.0 / double(count);
  double mx = 0, my = 0, mX = 0, mY = 0, mxX = 0, myX = 0, mxY = 0, myY = 0;
  for (int32_t i = 0; i < count; ++i) {
    double x = x1[i], y = y1[i], X = x2[i], Y = y2[i];
    mx += x;
    my += y;
    mX += X;
    mY += Y;
    mxX += x * X;
    myX += y * X;
    mxY += x * Y;
    myY += y * Y;
  }
  mx *= inv, my *= inv, mX *= inv, mY *= inv;
  mxX *= inv, myX *= inv, mxY *= inv, myY *= inv;

  // Centred moments: s<u><v> = mean of u' v'.
  double sxx = 0, sxy = 0, syy = 0;
  double sxX = 0, syX = 0, sxY = 0, syY = 0;
  double sxp1 = 0, syp1 = 0, sxp2 = 0, syp2 = 0, sxq1 = 0, syq1 = 0, sxq2 = 0, syq2 = 0;
  double sp1p1 = 0, sp1p2 = 0, sp2p2 = 0, sq1q1 = 0, sq1q2 = 0, sq2q2 = 0;
  double sp1X = 0, sp2X = 0, sq1Y = 0, sq2Y = 0;
  for (int32_t i = 0; i < count; ++i) {
    double x = x1[i], y = y1[i], X = x2[i], Y = y2[i];
    double xc = x - mx, yc = y - my, Xc = X - mX, Yc = Y - mY;
    double p1 = x * X - mxX, p2 = y * X - myX, q1 = x * Y - mxY, q2 = y * Y - myY;
    sxx += xc * xc;
    sxy += xc * yc;
    syy += yc * yc;
    sxX += xc * Xc;
    syX += yc * Xc;
    sxY += xc * Yc;
    syY += yc * Yc;
    sxp1 += xc * p1;
    syp1 += yc * p1;
    sxp2 += xc * p2;
    syp2 += yc * p2;
    sxq1 += xc * q1;
    syq1 += yc * q1;
    sxq2 += xc * q2;
    syq2 += yc * q2;
    sp1p1 += p1 * p1;
    sp1p2 += p1 * p2;
    sp2p2 += p2 * p2;
    sq1q1 += q1 * q1;
    sq1q2 += q1 * q2;
    sq2q2 += q2 * q2;
    sp1X += p1 * Xc;
    sp2X += p2 * Xc;
    sq1Y += q1 * Yc;
    sq2Y += q2 * Yc;
  }
  sxx *= inv, sxy *= inv, syy *= inv;
  sxX *= inv, syX *= inv, sxY *= inv, syY *= inv;
  sxp1 *= inv, syp1 *= inv, sxp2 *= inv, syp2 *= inv;
  sxq1 *= inv, syq1 *= inv, sxq2 *= inv, syq2 *= inv;
  sp1p1 *= inv, sp1p2 *= inv, sp2p2 *= inv, sq1q1 *= inv, sq1q2 *= inv, sq2q2 *= inv;
  sp1X *= inv, sp2X *= inv, sq1Y *= inv, sq2Y *= inv;

  const double d1 = sxx * syy - sxy * sxy;
  if (fabs(d1) <= 1e-12) {
    alnSetIdentity(m, t, p);
    t[0] = mX - mx;
    t[1] = mY - my;
    return ALN_RANSAC_DEGENERATE;
  }
  // [<x',u> <y',u>] S^-1 [<x',v> <y',v>]^T with S^-1 = [syy -sxy; -sxy sxx] / D1.
  auto proj = [&](double xu, double yu, double xv, double yv) {
    return (syy * xu * xv - sxy * (xu * yv + yu * xv) + sxx * yu * yv) / d1;
  };
  const double m11 = (sp1p1 - proj(sxp1, syp1, sxp1, syp1)) + (sq1q1 - proj(sxq1, syq1, sxq1, syq1));
  const double m12 = (sp1p2 - proj(sxp1, syp1, sxp2, syp2)) + (sq1q2 - proj(sxq1, syq1, sxq2, syq2));
  const double m22 = (sp2p2 - proj(sxp2, syp2, sxp2, syp2)) + (sq2q2 - proj(sxq2, syq2, sxq2, syq2));
  const double r1 = (sp1X - proj(sxp1, syp1, sxX, syX)) + (sq1Y - proj(sxq1, syq1, sxY, syY));
  const double r2 = (sp2X - proj(sxp2, syp2, sxX, syX)) + (sq2Y - proj(sxq2, syq2, sxY, syY));
  const double d2 = m11 * m22 - m12 * m12;
  double g = 0.0, h = 0.0;
  if (fabs(d2) >= 1e-12) {
    g = (r1 * m22 - r2 * m12) / d2;
    h = (m11 * r2 - m12 * r1) / d2;
  }
  // Linear part from S^-1 applied to the moments left once g and h are known.
  const double ux = sxX - g * sxp1 - h * sxp2, uy = syX - g * syp1 - h * syp2;
  const double vx = sxY - g * sxq1 - h * sxq2, vy = syY - g * syq1 - h * syq2;
  m[0] = (syy * ux - sxy * uy) / d1;
  m[1] = (sxx * uy - sxy * ux) / d1;
  m[2] = (syy * vx - sxy * vy) / d1;
  m[3] = (sxx * vy - sxy * vx) / d1;
  t[0] = mX - m[0] * mx - m[1] * my - g * mxX - h * myX;
  t[1] = mY - m[2] * mx - m[3] * my - g * mxY - h * myY;
  p[0] = g;
  p[1] = h;
  return ALN_RANSAC_OK;
}

int32_t alnHomographyPlausible(int32_t width, int32_t height, const double m[4], const double t[2],
                               const double p[2]) {
  const double W = width, H = height;
  const double a = m[0], b = m[1], c = m[2], d = m[3];
  const double tx = t[0], ty = t[1], g = p[0], h = p[1];
  const double wR = 1.0 - g * W, wB = 1.0 - h * H, wD = wR + wB - 1.0;
  const double sTop = a + g * tx, sLeft = d + h * ty;
  const double sRight = wR * d + h * (ty + c * W), sBottom = wB * a + g * (tx + b * H);
  const double kLeft = b + h * tx, kTop = c + g * ty;
  const double kBottom = wB * c + g * (ty + d * H), kRight = wR * b + h * (tx + a * W);
  const double wRD = wR * wD, wBD = wB * wD;
  if (!(wR > kMinCornerW) || !(wB > kMinCornerW) || !(wRD > kMinCornerW) || !(wBD > kMinCornerW))
    return 0;
  if (!(sTop > 0) || !(sLeft > 0) || !(sRight > 0) || !(sBottom > 0)) return 0;
  // The right edge's slant is measured against sBottom, not sRight: this is
  // the established test and is kept as it stands.
  if (fabs(kLeft) > kSlantTan * sLeft || fabs(kTop) > kSlantTan * sTop ||
      fabs(kBottom) > kSlantTan * sBottom || fabs(kRight) > kSlantTan * sBottom)
    return 0;
  // 1 / 0.95 = 1.0526315789473684.
  if (sTop <= kMinScale * wR || sTop >= wR / kMinScale) return 0;
  if (sLeft <= kMinScale * wB || sLeft >= wB / kMinScale) return 0;
  if (sRight <= kMinScale * wR * wD || sRight >= wRD / kMinScale) return 0;
  if (sBottom <= kMinScale * wB * wD || sBottom >= wBD / kMinScale) return 0;
  return 1;
}

int32_t alnRansacHomography(void* work, int32_t width, int32_t height, const float* x1,
                            const float* y1, const float* x2, const float* y2, int32_t n,
                            double m[4], double t[2], double p[2]) {
  if (m == nullptr || t == nullptr || p == nullptr) return ALN_RANSAC_TOO_FEW;
  alnSetIdentity(m, t, p);
  if (x1 == nullptr || y1 == nullptr || x2 == nullptr || y2 == nullptr || n < 0) n = 0;
  if (n <= 4) {
    MeanTranslation(width, height, x1, y1, x2, y2, n, m, t, p);
    return ALN_RANSAC_TOO_FEW;
  }
  if (work == nullptr) return ALN_RANSAC_TOO_FEW;

  // Work buffer: the index permutation, then four sample arrays of n entries
  // (five used per draw, all inliers for the refit).
  int32_t* index = static_cast<int32_t*>(work);
  float* sx1 = reinterpret_cast<float*>(index + n);
  float* sy1 = sx1 + n;
  float* sx2 = sy1 + n;
  float* sy2 = sx2 + n;

  const int32_t side = width < height ? width : height;
  const int32_t minSpread = side < 80 ? 4 : side >> 4;
  for (int32_t i = 0; i < n; ++i) index[i] = i;
  Homography best;
  alnSetIdentity(best.m, best.t, best.p);
  int32_t bestInliers = 0;
  int32_t limitDraws = kMaxDraws;
  uint64_t state = ~uint64_t(0);

  for (int32_t draws = 0; draws < limitDraws; ++draws) {
    int32_t k = alnDrawSample(index, x1, y1, x2, y2, n, sx1, sy1, sx2, sy2, kSampleSize, &state,
                              minSpread);
    if (k < kSampleSize) {
      // The outputs hold an untested model: leave the best plausible one.
      alnCopyModel(best.m, best.t, best.p, m, t, p);
      return ALN_RANSAC_TOO_FEW;
    }
    int32_t r = alnSolveHomography(sx1, sy1, sx2, sy2, k, m, t, p);
    if (r != ALN_RANSAC_OK) return r;
    int32_t inliers = CountInliers(m, t, p, x1, y1, x2, y2, n);
    if (inliers > bestInliers && alnHomographyPlausible(width, height, m, t, p)) {
      alnCopyModel(m, t, p, best.m, best.t, best.p);
      bestInliers = inliers;
      if (inliers == n) break;
      int32_t slot = int32_t(200.0 * double(inliers) / double(n) + 0.5) - 50;
      limitDraws = kAlnRansacIterations[slot < 0 ? 0 : slot];
      if (limitDraws > kMaxDraws - 1) limitDraws = kMaxDraws;
    }
  }
  if (bestInliers == 0) {
    alnSetIdentity(m, t, p);
    return ALN_RANSAC_NO_MODEL;
  }
  const int32_t limit = n < 21 ? 6 : n / 3;
  if (bestInliers <= limit) {
    alnSetIdentity(m, t, p);
    return ALN_RANSAC_TOO_FEW;
  }
  int32_t count = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (!IsInlier(best.m, best.t, best.p, x1[j], y1[j], x2[j], y2[j])) continue;
    sx1[count] = x1[j];
    sy1[count] = y1[j];
    sx2[count] = x2[j];
    sy2[count] = y2[j];
    ++count;
  }
  int32_t r = alnSolveHomography(sx1, sy1, sx2, sy2, count, m, t, p);
  if (!alnHomographyPlausible(width, height, m, t, p)) alnCopyModel(best.m, best.t, best.p, m, t, p);
  return r;
}
