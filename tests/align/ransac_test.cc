// RANSAC homography: the generator, the iteration table, sampling,
// collinearity, the closed-form solver, plausibility and the main loop.
#include "align/ransac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "align/homography.h"
#include "support/random.h"

namespace {

struct Pairs {
  std::vector<float> x1, y1, x2, y2;
  int32_t n() const { return int32_t(x1.size()); }
  void Add(double a, double b, double c, double d) {
    x1.push_back(float(a));
    y1.push_back(float(b));
    x2.push_back(float(c));
    y2.push_back(float(d));
  }
};

void Map(const Homography& h, double x, double y, double* u, double* v) {
  double w = 1.0 - h.p[0] * x - h.p[1] * y;
  *u = (h.m[0] * x + h.m[1] * y + h.t[0]) / w;
  *v = (h.m[2] * x + h.m[3] * y + h.t[1]) / w;
}

// Reference points spread over a width x height image (a jittered lattice).
Pairs Through(const Homography& h, int32_t count, int32_t width, int32_t height, uint32_t seed) {
  vtrtest::Rng rng(seed);
  Pairs s;
  for (int32_t i = 0; i < count; ++i) {
    double x = 5 + rng.below(uint32_t(width - 10));
    double y = 5 + rng.below(uint32_t(height - 10));
    double u, v;
    Map(h, x, y, &u, &v);
    s.Add(x, y, u, v);
  }
  return s;
}

int32_t Fit(const Pairs& s, int32_t width, int32_t height, Homography* out) {
  std::vector<uint8_t> work(size_t(kAlnRansacWorkPerPair) * size_t(s.n() > 0 ? s.n() : 1));
  return alnRansacHomography(work.data(), width, height, s.x1.data(), s.y1.data(), s.x2.data(),
                             s.y2.data(), s.n(), out->m, out->t, out->p);
}

int32_t Solve(const Pairs& s, Homography* h) {
  return alnSolveHomography(s.x1.data(), s.y1.data(), s.x2.data(), s.y2.data(), s.n(), h->m, h->t,
                            h->p);
}

void ExpectIdentityMatrix(const Homography& h) {
  EXPECT_EQ(h.m[0], 1.0);
  EXPECT_EQ(h.m[1], 0.0);
  EXPECT_EQ(h.m[2], 0.0);
  EXPECT_EQ(h.m[3], 1.0);
  EXPECT_EQ(h.p[0], 0.0);
  EXPECT_EQ(h.p[1], 0.0);
}

void ExpectIdentity(const Homography& h) {
  ExpectIdentityMatrix(h);
  EXPECT_EQ(h.t[0], 0.0);
  EXPECT_EQ(h.t[1], 0.0);
}

void ExpectNear(const Homography& a, const Homography& b, double tol) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "m" << i;
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(a.t[i], b.t[i], tol) << "t" << i;
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(a.p[i], b.p[i], tol) << "p" << i;
}

// Dyadic coefficients on integer points: every mapped point is exact in f32.
const Homography kAffine = {{1.03125, 0.015625, -0.0078125, 0.984375}, {3.5, -2.25}, {0, 0}};
const Homography kPerspective = {{1.02, 0.01, -0.012, 0.99}, {3.5, -2.25}, {1e-5, -2e-5}};

TEST(RansacGenerator, FirstDrawsFromAllOnes) {
  uint64_t state = ~uint64_t(0);
  const uint32_t expected[6] = {130063605u, 3263422610u, 1416740647u,
                                3763803326u, 3977339715u, 853167844u};
  EXPECT_EQ(alnRandomStep(&state), expected[0]);
  EXPECT_EQ(state, 0x0000000007C09CF5ull);
  // Reading the low word as unsigned would give 3133359004 here.
  for (int i = 1; i < 6; ++i) EXPECT_EQ(alnRandomStep(&state), expected[i]) << "draw " << i + 1;
}

TEST(RansacGenerator, IterationTable) {
  EXPECT_EQ(kAlnRansacIterations[17], 1089);
  EXPECT_EQ(kAlnRansacIterations[18], 1011);
  EXPECT_EQ(kAlnRansacIterations[19], 939);
  EXPECT_EQ(kAlnRansacIterations[50], 145);
  EXPECT_EQ(kAlnRansacIterations[100], 16);
  EXPECT_EQ(kAlnRansacIterations[130], 5);
  EXPECT_EQ(kAlnRansacIterations[149], 1);
  EXPECT_EQ(kAlnRansacIterations[150], 0);
  for (int i = 0; i < 150; ++i) {
    double q = (i + 50) / 200.0;
    EXPECT_EQ(kAlnRansacIterations[i], int32_t(std::floor(std::log(0.01) / std::log(1 - std::pow(q, 5)))))
        << "entry " << i;
  }
}

// Twenty points on a circle: no three are within a degree of a line.
Pairs Circle(int32_t count) {
  Pairs s;
  for (int32_t i = 0; i < count; ++i) {
    double a = 2 * M_PI * i / count;
    s.Add(100 + 50 * std::cos(a), 75 + 50 * std::sin(a), 101 + 50 * std::cos(a),
          74 + 50 * std::sin(a));
  }
  return s;
}

TEST(RansacSample, FirstSampleOfFiveFromTwenty) {
  Pairs s = Circle(20);
  std::vector<int32_t> index(20);
  for (int32_t i = 0; i < 20; ++i) index[i] = i;
  float sx1[5], sy1[5], sx2[5], sy2[5];
  uint64_t state = ~uint64_t(0);
  int32_t k = alnDrawSample(index.data(), s.x1.data(), s.y1.data(), s.x2.data(), s.y2.data(), 20,
                            sx1, sy1, sx2, sy2, 5, &state, 4);
  ASSERT_EQ(k, 5);
  const int32_t expected[5] = {5, 15, 1, 14, 7};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(index[i], expected[i]) << "position " << i;
    EXPECT_EQ(sx1[i], s.x1[expected[i]]);
    EXPECT_EQ(sy2[i], s.y2[expected[i]]);
  }
}

TEST(RansacSample, CrowdedCandidatesAreSkippedAndWantIsCapped) {
  // Five copies of one point: only the first is ever accepted.
  Pairs s;
  for (int i = 0; i < 5; ++i) s.Add(10, 10, 12, 12);
  std::vector<int32_t> index = {0, 1, 2, 3, 4};
  float sx1[8], sy1[8], sx2[8], sy2[8];
  uint64_t state = ~uint64_t(0);
  EXPECT_EQ(alnDrawSample(index.data(), s.x1.data(), s.y1.data(), s.x2.data(), s.y2.data(), 5,
                          sx1, sy1, sx2, sy2, 8, &state, 4),
            1);
  // A city-block distance equal to minSpread is still too close.
  Pairs t;
  t.Add(0, 0, 0, 0);
  t.Add(2, 2, 50, 50);
  std::vector<int32_t> index2 = {0, 1};
  state = ~uint64_t(0);
  EXPECT_EQ(alnDrawSample(index2.data(), t.x1.data(), t.y1.data(), t.x2.data(), t.y2.data(), 2,
                          sx1, sy1, sx2, sy2, 2, &state, 4),
            1);
  state = ~uint64_t(0);
  index2 = {0, 1};
  EXPECT_EQ(alnDrawSample(index2.data(), t.x1.data(), t.y1.data(), t.x2.data(), t.y2.data(), 2,
                          sx1, sy1, sx2, sy2, 2, &state, 3),
            2);
}

TEST(RansacCollinear, AngleAgainstOneDegree) {
  const float xs[2] = {0, 100}, ys[2] = {0, 0};
  struct Case {
    float x, y;
    int32_t count;
    int32_t expected;
  } cases[] = {
      {50, 0, 2, 1},                                    // on the line
      {-30, 0, 2, 1},                                   // on it, behind the first point
      {100, float(100 * std::tan(0.5 * M_PI / 180)), 2, 1},  // half a degree off
      {100, float(100 * std::tan(1.5 * M_PI / 180)), 2, 0},  // a degree and a half off
      {0, 50, 2, 0},                                    // perpendicular
      {0, 0, 2, 0},                                     // on a sample point: d = 0
      {50, 0, 1, 0},                                    // fewer than two points
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alnRejectCollinear(xs, ys, c.count, c.x, c.y), c.expected)
        << c.x << "," << c.y << " count " << c.count;
  }
}

TEST(RansacSolve, ExactAffinePairsAreRecovered) {
  Pairs s = Through(kAffine, 20, 200, 150, 7);
  Homography h;
  ASSERT_EQ(Solve(s, &h), ALN_RANSAC_OK);
  ExpectNear(h, kAffine, 1e-9);
}

TEST(RansacSolve, PerspectivePairsAreRecovered) {
  Pairs s = Through(kPerspective, 30, 200, 150, 8);
  Homography h;
  ASSERT_EQ(Solve(s, &h), ALN_RANSAC_OK);
  // The f32 pairs carry about 1e-5 pixel of rounding; the model maps every
  // image corner to within 1e-3 pixel of the true one.
  for (double x : {0.0, 200.0})
    for (double y : {0.0, 150.0}) {
      double u0, v0, u1, v1;
      Map(kPerspective, x, y, &u0, &v0);
      Map(h, x, y, &u1, &v1);
      EXPECT_NEAR(u1, u0, 1e-3);
      EXPECT_NEAR(v1, v0, 1e-3);
    }
}

// Noisy pairs: the solution is the joint least-squares one, so the residual
// of the multiplied-out equations is orthogonal to each of the eight
// regressors (x, y, 1 for each equation; xX + xY and yX + yY for g and h).
TEST(RansacSolve, NoisyPairsSatisfyTheNormalEquations) {
  vtrtest::Rng rng(17);
  Pairs s;
  for (int32_t i = 0; i < 25; ++i) {
    double x = 5 + rng.below(190), y = 5 + rng.below(140), u, v;
    Map(kPerspective, x, y, &u, &v);
    s.Add(x, y, u + (int32_t(rng.below(61)) - 30) / 20.0, v + (int32_t(rng.below(61)) - 30) / 20.0);
  }
  Homography h;
  ASSERT_EQ(Solve(s, &h), ALN_RANSAC_OK);
  double grad[8] = {}, scale[8] = {};
  for (int32_t i = 0; i < s.n(); ++i) {
    const double x = s.x1[i], y = s.y1[i], X = s.x2[i], Y = s.y2[i];
    const double e1 = h.m[0] * x + h.m[1] * y + h.t[0] + h.p[0] * x * X + h.p[1] * y * X - X;
    const double e2 = h.m[2] * x + h.m[3] * y + h.t[1] + h.p[0] * x * Y + h.p[1] * y * Y - Y;
    const double r1[8] = {x, y, 0, 0, 1, 0, x * X, y * X};
    const double r2[8] = {0, 0, x, y, 0, 1, x * Y, y * Y};
    for (int j = 0; j < 8; ++j) {
      grad[j] += e1 * r1[j] + e2 * r2[j];
      scale[j] += std::fabs(e1 * r1[j]) + std::fabs(e2 * r2[j]);
    }
  }
  for (int j = 0; j < 8; ++j) EXPECT_LE(std::fabs(grad[j]), 1e-6 * scale[j]) << "regressor " << j;
  // A model nudged off the solution leaves a larger residual.
  auto cost = [&](const Homography& m) {
    double c = 0;
    for (int32_t i = 0; i < s.n(); ++i) {
      const double x = s.x1[i], y = s.y1[i], X = s.x2[i], Y = s.y2[i];
      const double e1 = m.m[0] * x + m.m[1] * y + m.t[0] + m.p[0] * x * X + m.p[1] * y * X - X;
      const double e2 = m.m[2] * x + m.m[3] * y + m.t[1] + m.p[0] * x * Y + m.p[1] * y * Y - Y;
      c += e1 * e1 + e2 * e2;
    }
    return c;
  };
  Homography off = h;
  off.p[0] += 1e-6;
  EXPECT_GT(cost(off), cost(h));
}

TEST(RansacSolve, TooFewAndDegenerateSets) {
  Pairs s = Through(kAffine, 3, 200, 150, 9);
  Homography h = {{7, 7, 7, 7}, {7, 7}, {7, 7}};
  EXPECT_EQ(alnSolveHomography(s.x1.data(), s.y1.data(), s.x2.data(), s.y2.data(), 3, h.m, h.t,
                               h.p),
            ALN_RANSAC_TOO_FEW);
  EXPECT_EQ(h.m[0], 7.0);  // nothing written
  // Reference points on one line: identity matrix and the mean translation.
  Pairs line;
  for (int i = 0; i < 6; ++i) line.Add(10 + 5 * i, 20 + 5 * i, 12 + 5 * i, 23 + 5 * i + i);
  EXPECT_EQ(Solve(line, &h), ALN_RANSAC_DEGENERATE);
  ExpectIdentityMatrix(h);
  EXPECT_NEAR(h.t[0], 2.0, 1e-12);
  EXPECT_NEAR(h.t[1], 3.0 + 2.5, 1e-12);
}

TEST(RansacPlausible, EachSideOfEveryThreshold) {
  const double s = 0.06977777777777779, e = 1e-9;
  struct Case {
    const char* what;
    Homography h;
    int32_t expected;
  } cases[] = {
      {"identity", {{1, 0, 0, 1}, {0, 0}, {0, 0}}, 1},
      {"translation", {{1, 0, 0, 1}, {-40, 25}, {0, 0}}, 1},
      {"x scale 0.95", {{0.95, 0, 0, 1}, {0, 0}, {0, 0}}, 0},
      {"x scale above 0.95", {{0.95 + e, 0, 0, 1}, {0, 0}, {0, 0}}, 1},
      {"x scale 1 / 0.95", {{1 / 0.95, 0, 0, 1}, {0, 0}, {0, 0}}, 0},
      {"x scale below 1 / 0.95", {{1 / 0.95 - e, 0, 0, 1}, {0, 0}, {0, 0}}, 1},
      {"y scale 0.95", {{1, 0, 0, 0.95}, {0, 0}, {0, 0}}, 0},
      {"y scale above 0.95", {{1, 0, 0, 0.95 + e}, {0, 0}, {0, 0}}, 1},
      {"x scale 0.9", {{0.9, 0, 0, 1}, {0, 0}, {0, 0}}, 0},
      {"top slant at 4 degrees", {{1, 0, s, 1}, {0, 0}, {0, 0}}, 1},
      {"top slant above", {{1, 0, s + e, 1}, {0, 0}, {0, 0}}, 0},
      {"left slant at 4 degrees", {{1, -s, 0, 1}, {0, 0}, {0, 0}}, 1},
      {"left slant above", {{1, -s - e, 0, 1}, {0, 0}, {0, 0}}, 0},
      // The right edge's slant is held against sBottom (= a here): with
      // d = 1.04 the left edge passes, the right edge against a = 0.96 fails.
      {"right slant against sBottom", {{0.96, 0.069, 0, 1.04}, {0, 0}, {0, 0}}, 0},
      {"right slant within sBottom", {{0.96, 0.066, 0, 1.04}, {0, 0}, {0, 0}}, 1},
      {"mild perspective", {{1.02, 0.01, -0.012, 0.99}, {3.5, -2.25}, {1e-5, -2e-5}}, 1},
      {"right denominator below 0.05", {{1, 0, 0, 1}, {0, 0}, {0.96 / 200, 0}}, 0},
      {"bottom denominator below 0.05", {{1, 0, 0, 1}, {0, 0}, {0, 0.96 / 150}}, 0},
      {"mirrored", {{-1, 0, 0, 1}, {200, 0}, {0, 0}}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alnHomographyPlausible(200, 150, c.h.m, c.h.t, c.h.p), c.expected) << c.what;
  }
}

TEST(RansacFit, FourPairsGiveTheMeanTranslation) {
  Pairs s;
  for (int i = 0; i < 4; ++i) s.Add(10 + 30 * i, 20 + 7 * i * i, 13 + 30 * i, 18 + 7 * i * i);
  Homography h;
  EXPECT_EQ(Fit(s, 200, 150, &h), ALN_RANSAC_TOO_FEW);
  ExpectIdentityMatrix(h);
  EXPECT_EQ(h.t[0], 3.0);
  EXPECT_EQ(h.t[1], -2.0);
  Pairs none;
  EXPECT_EQ(Fit(none, 200, 150, &h), ALN_RANSAC_TOO_FEW);
  ExpectIdentity(h);
}

TEST(RansacFit, NullArraysCountAsNoPairs) {
  Homography h;
  EXPECT_EQ(alnRansacHomography(nullptr, 200, 150, nullptr, nullptr, nullptr, nullptr, 10, h.m,
                                h.t, h.p),
            ALN_RANSAC_TOO_FEW);
  ExpectIdentity(h);
}

TEST(RansacFit, ThreeCollinearOfFiveCannotFormASample) {
  Pairs s;
  s.Add(10, 10, 12, 11);
  s.Add(60, 10, 62, 11);
  s.Add(110, 10, 112, 11);
  s.Add(30, 100, 32, 101);
  s.Add(150, 120, 152, 121);
  Homography h;
  EXPECT_EQ(Fit(s, 200, 150, &h), ALN_RANSAC_TOO_FEW);
  ExpectIdentity(h);
}

TEST(RansacFit, ExactPairsEndAtTheFirstSample) {
  Pairs s = Through(kAffine, 20, 200, 150, 11);
  Homography h;
  EXPECT_EQ(Fit(s, 200, 150, &h), ALN_RANSAC_OK);
  ExpectNear(h, kAffine, 1e-9);
}

TEST(RansacFit, ImplausibleScaleGivesNoModel) {
  const Homography squeeze = {{0.9, 0, 0, 1}, {2, 1}, {0, 0}};
  Pairs s = Through(squeeze, 20, 200, 150, 12);
  Homography h;
  EXPECT_EQ(Fit(s, 200, 150, &h), ALN_RANSAC_NO_MODEL);
  ExpectIdentity(h);
}

// n pairs of which `fit` follow a shift of (5, 3) and the rest scatter.
Pairs WithOutliers(int32_t n, int32_t fit, const Homography& model, uint32_t seed) {
  Pairs s = Through(model, fit, 200, 150, seed);
  vtrtest::Rng rng(seed + 100);
  for (int32_t i = fit; i < n; ++i) {
    s.Add(5 + rng.below(190), 5 + rng.below(140), 5 + rng.below(190), 5 + rng.below(140));
  }
  return s;
}

TEST(RansacFit, TooFewInliersForTheRefit) {
  const Homography shift = {{1, 0, 0, 1}, {5, 3}, {0, 0}};
  Homography h;
  // Six of ten fit: the refit needs seven.
  EXPECT_EQ(Fit(WithOutliers(10, 6, shift, 21), 200, 150, &h), ALN_RANSAC_TOO_FEW);
  ExpectIdentity(h);
  // Seven of ten are enough.
  EXPECT_EQ(Fit(WithOutliers(10, 7, shift, 21), 200, 150, &h), ALN_RANSAC_OK);
  ExpectNear(h, shift, 1e-6);
}

TEST(RansacFit, LaterSampleThatCannotBeCompletedLeavesTheBestModel) {
  // Pairs 0-2 and 2-4 lie on two lines through pair 2: a draw that takes
  // pair 2 early cannot complete five. The first draw completes and finds
  // the shift by (2, 1) on six of seven pairs; a later one gets stuck, and
  // the call ends with -2 and that model rather than the untested last one.
  Pairs s;
  const float pts[7][4] = {{59, 37, 61, 38},    {102, 76, 104, 77}, {145, 115, 147, 116},
                           {166, 110, 168, 111}, {187, 105, 189, 106}, {81, 120, 83, 121},
                           {112, 116, 112, 125}};
  for (const auto& q : pts) s.Add(q[0], q[1], q[2], q[3]);
  Homography h;
  EXPECT_EQ(Fit(s, 200, 150, &h), ALN_RANSAC_TOO_FEW);
  const Homography shift = {{1, 0, 0, 1}, {2, 1}, {0, 0}};
  ExpectNear(h, shift, 1e-9);
  EXPECT_EQ(alnHomographyPlausible(200, 150, h.m, h.t, h.p), 1);
}

TEST(RansacFit, OutliersAreRejected) {
  Pairs s = WithOutliers(40, 28, kPerspective, 31);
  Homography h;
  ASSERT_EQ(Fit(s, 200, 150, &h), ALN_RANSAC_OK);
  for (double x : {0.0, 100.0, 200.0})
    for (double y : {0.0, 75.0, 150.0}) {
      double u0, v0, u1, v1;
      Map(kPerspective, x, y, &u0, &v0);
      Map(h, x, y, &u1, &v1);
      EXPECT_NEAR(u1, u0, 0.05);
      EXPECT_NEAR(v1, v0, 0.05);
    }
}

TEST(RansacFit, SameInputSameModelBitForBit) {
  Pairs s = WithOutliers(40, 28, kPerspective, 41);
  Homography a, b;
  int32_t ra = Fit(s, 200, 150, &a);
  int32_t rb = Fit(s, 200, 150, &b);
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

}  // namespace
