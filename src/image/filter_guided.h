// filter_guided.h: guided filters. Within every window of side 2r + 1 the
// output is modelled as a x I + b of the guide I, fitted to the input p by
// least squares with a regulariser eps; a and b are then averaged over the
// windows covering a sample and applied to the guide. a is kept in Q10
// (1024 = 1.0) and b in Q4 (16 = one grey level).
//
// Two variants with different edges and rounding:
// - fltGuided / fltGuidedCoeffs: two passes over whole coefficient planes,
//   windows reflected at the filter rectangle, eight row bands per pass.
// - fltGuidedBandsU8 / U16 / U16Pair: one streaming pass per band; input
//   windows clamp to the image, coefficient averaging clamps to the band and
//   the rectangle, so results differ near the band seams by design.
#ifndef IMAGE_FILTER_GUIDED_H_
#define IMAGE_FILTER_GUIDED_H_

#include <stdint.h>

#include "image/image.h"
#include "image/thread.h"
#include "platform/corvex.h"

// Number of row bands (and threads) of every guided filter call.
constexpr int32_t kFltGuidedBands = 8;

// Largest radius the filters accept (a larger one is a bad argument): window
// counts and sums then stay far inside 64 bits and exact in double.
constexpr int32_t kFltGuidedMaxRadius = 65535;

// ---- Two-pass guided filter ----

// Plane 0 of input filtered with the guide's plane 0 into plane 0 of out,
// inside rect (exclusive right and bottom; null: the whole input). Windows
// reflect at the rectangle without repeating its edge sample (and fold again
// when the radius exceeds the rectangle). The guide and out must cover the
// input's size; out may share the guide's plane. 0; 2 bad argument, or input
// and out sharing plane 0 (nothing allocated); 4 memory; HDR_ERR_THREAD a
// band thread could not start (started bands are joined; in pass 2 the bands
// that ran have written their rows).
int32_t fltGuided(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                  int32_t radius, const ImgRect* rect, PlanarImage* out, double eps);

// The averaged coefficients of fltGuided instead of its output: meanA = a in
// Q10 and meanB = b in Q3 (the Q4 mean shifted right by one), each saturated
// to the signed 16-bit range and stored as its 16 bits, in planes of
// input-width x input-height samples without padding. Results as fltGuided
// without the sharing check.
int32_t fltGuidedCoeffs(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                        int32_t radius, const ImgRect* rect, uint16_t* meanA, uint16_t* meanB,
                        double eps);

// One band of one pass, as handed to its thread.
struct GuidedPassTask {
  const PlanarImage* guide;
  const PlanarImage* input;
  PlanarImage* out;   // fltGuided only
  int32_t radius;
  double eps;
  uint16_t* meanA;    // fltGuidedCoeffs only
  uint16_t* meanB;
  ImgRect band;       // {left, band top, right, band bottom}
  ImgRect rect;       // the filter rectangle
  int32_t* planeA;    // a (Q10), input width entries a row
  int32_t* planeB;    // b (Q4)
  int32_t planeStride;  // entries between rows of planeA and planeB
  int64_t* lineBuffer;  // this band's column sums and column tables
};

// Pass 1: fits a and b for every sample of the band. Returns null.
void* fltGuidedCoeffTask(void* task);
// Pass 2 of fltGuided: averages a and b and writes the filtered samples.
void* fltGuidedApplyTask(void* task);
// Pass 2 of fltGuidedCoeffs: averages a and b into meanA and meanB.
void* fltGuidedMeanTask(void* task);

// ---- Banded guided filter ----

// Plane 0 of input (8-bit) filtered in rect (null: the whole guide) into
// plane 0 of out, clamped to 0..255; eps is cut to its integer part. The
// guide is NV12, NV21, YUV444P or GRAY8 and its size bounds every read; input
// covers the guide, out the rectangle. out may be the input (or the guide):
// every band reads the unfiltered rows. 0; 2 bad argument; 3 a format other
// than those four; 4 memory (nothing written); HDR_ERR_THREAD a band thread
// could not start (that band's rows unwritten, every other band filtered).
int32_t fltGuidedBandsU8(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                         int32_t radius, const ImgRect* rect, PlanarImage* out, double eps);

// The same for a 16-bit input plane into a 16-bit output, both with pitch in
// samples; eps as given; the output is clamped to 0..65535. Windows whose
// input sum is at least 510 x N count as saturated. mode must be 1.
int32_t fltGuidedBandsU16(CvxMemHandle mem, const PlanarImage* guide, const uint16_t* input,
                          int32_t radius, const ImgRect* rect, uint16_t* out, double eps,
                          int32_t mode, int32_t pitch);

// The averaged coefficients of the 16-bit filter with the fit in single
// precision: meanA = a in Q10 saturated to the signed 16-bit range (stored as
// its 16 bits) and meanB64 = b x 64 (Q10), planes sharing the pitch in
// samples. mode must be 1.
int32_t fltGuidedBandsU16Pair(CvxMemHandle mem, const PlanarImage* guide, const uint16_t* input,
                              int32_t radius, const ImgRect* rect, uint16_t* meanA,
                              int32_t* meanB64, float eps, int32_t mode, int32_t pitch);

// ---- Shared by both filters ----

// Starts the band threads; tests replace it to make a start fail.
using FltThreadStarter = ThreadHandle (*)(ThreadFn start, void* arg);
extern FltThreadStarter fltGuidedThreadStarter;

// What fltGuidedRunBands does after a band thread fails to start.
enum FltBandStartFailure {
  kFltStopStarting,  // start no further band (a pass of the two-pass filter)
  kFltSkipBand,      // leave that band out and start the others (banded filter)
  kFltRunOnCaller    // start the others, then run that band on the calling thread
};

// Runs start(args[i]) for i < count on one thread each, started in order,
// then joins the started ones in order; no unstarted thread is joined.
// HDR_ERR_THREAD when a thread cannot start, except with kFltRunOnCaller,
// where every band runs and the result is 0; onFailure says what happens to
// that band and the later ones.
int32_t fltGuidedRunBands(ThreadFn start, void* const* args, int32_t count,
                          FltBandStartFailure onFailure);

// Least-squares fit of one window from its sums of I, p, I x p and I x I over
// n samples (k = 1 / n in the fit's precision F, every product rounded before
// it is added). A window with sp <= 0 or sp >= satSum is saturated: a = 0,
// b = 16 sp / n truncated. Otherwise A = cov / (var + eps) and
// B = mp - mI x A; a = A x 1024 truncated into [-32768, 32768], b = B x 16
// truncated into [-65536, 65536]. A slope that comes out as NaN (a flat guide
// with eps 0) is taken as 0, so b is the mean of p.
template <typename F>
inline void fltGuidedFit(int64_t sI, int64_t sp, int64_t sIp, int64_t sII, int64_t n, F k, F eps,
                         int64_t satSum, int32_t* a, int32_t* b);

// Applies averaged coefficients to a guide sample: (mA x I + mB x 64) >> 10
// with an arithmetic shift (mA in Q10, mB in Q4).
inline int64_t fltGuidedApply(int64_t mA, int64_t mB, uint8_t guide) {
  return (mA * guide + mB * 64) >> 10;
}

// Saturates to the signed 16-bit range and returns the 16 bits.
inline uint16_t fltGuidedStoreI16(int64_t v) {
  return uint16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

#include "image/numeric.h"

template <typename F>
inline void fltGuidedFit(int64_t sI, int64_t sp, int64_t sIp, int64_t sII, int64_t n, F k, F eps,
                         int64_t satSum, int32_t* a, int32_t* b) {
  if (sp <= 0 || sp >= satSum) {
    *a = 0;
    *b = int32_t(16 * sp / n);
    return;
  }
  // Sums stay below 2^53, so the conversion through double is exact and the
  // single-precision variant rounds once, as a direct conversion would.
  const F mI = F(double(sI)) * k;
  const F mp = F(double(sp)) * k;
  const F var = F(double(sII)) * k - mI * mI;
  const F cov = F(double(sIp)) * k - mI * mp;
  F A = cov / (var + eps);
  if (!(A == A)) A = F(0);
  const F B = mp - mI * A;
  *a = imgTruncToRange(double(A * F(1024)), -32768, 32768);
  *b = imgTruncToRange(double(B * F(16)), -65536, 65536);
}

#endif  // IMAGE_FILTER_GUIDED_H_
