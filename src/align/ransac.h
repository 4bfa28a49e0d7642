// ransac.h: fitting a Homography to tracked point pairs by random sampling
// with a fixed generator, so that the same input always gives the same model.
#ifndef ALIGN_RANSAC_H_
#define ALIGN_RANSAC_H_

#include <stdint.h>

// Results of alnRansacHomography and alnSolveHomography.
enum {
  ALN_RANSAC_OK = 0,
  ALN_RANSAC_NO_MODEL = -1,    // no plausible model in all draws (identity)
  ALN_RANSAC_TOO_FEW = -2,     // fewer than five usable pairs, or too few inliers
  ALN_RANSAC_DEGENERATE = -3,  // the solver met a degenerate set
};

// Bytes of work buffer alnRansacHomography needs per pair: an index and the
// four sample coordinates.
constexpr int64_t kAlnRansacWorkPerPair = 20;

// Draws needed for 99 % confidence at inlier ratio (i + 50) / 200, i = 0 to
// 149, and 0 at i = 150: floor(ln 0.01 / ln(1 - q^5)).
extern const int32_t kAlnRansacIterations[151];

// One step of the sample generator; returns the new low word (unsigned). The
// new state is (low word as signed i32) * 4164903690 + high word, mod 2^64.
uint32_t alnRandomStep(uint64_t* state);

// Fits the model mapping (x1, y1) onto (x2, y2) for n pairs of an image of
// width x height. work holds at least kAlnRansacWorkPerPair * n bytes,
// 4-byte aligned. Returns ALN_RANSAC_OK, _NO_MODEL (identity), _TOO_FEW
// (n <= 4: the mean translation when plausible, else the identity; later:
// the best plausible model so far or the identity) or _DEGENERATE (what the
// solver wrote for the degenerate set). Null arrays count as no pairs.
int32_t alnRansacHomography(void* work, int32_t width, int32_t height, const float* x1,
                            const float* y1, const float* x2, const float* y2, int32_t n,
                            double m[4], double t[2], double p[2]);

// Draws up to want pairs into the sample arrays, continuing the permutation in
// index (one generator step per position visited) and rejecting candidates
// within city-block distance minSpread of a sample pair (in either frame) or
// collinear with two sample points. Returns the number of pairs drawn.
int32_t alnDrawSample(int32_t* index, const float* x1, const float* y1, const float* x2,
                      const float* y2, int32_t n, float sx1[], float sy1[], float sx2[],
                      float sy2[], int32_t want, uint64_t* state, int32_t minSpread);

// 1 when (x, y) lies within about one degree of the line through two of the
// count points (xs, ys), else 0.
int32_t alnRejectCollinear(const float* xs, const float* ys, int32_t count, float x, float y);

// Linear least-squares model of count pairs (the mapping with its denominator
// multiplied out). ALN_RANSAC_TOO_FEW for count < 4 (nothing written);
// ALN_RANSAC_DEGENERATE when the reference points are collinear (identity
// matrix and the mean translation written); else ALN_RANSAC_OK.
int32_t alnSolveHomography(const float* x1, const float* y1, const float* x2, const float* y2,
                           int32_t count, double m[4], double t[2], double p[2]);

// 1 when the model keeps a width x height image's edge scales within 5 %,
// its edge slants within about 4 degrees and its corner denominators above
// 0.05, else 0.
int32_t alnHomographyPlausible(int32_t width, int32_t height, const double m[4], const double t[2],
                               const double p[2]);

#endif  // ALIGN_RANSAC_H_
