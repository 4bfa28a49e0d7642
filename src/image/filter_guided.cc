// filter_guided.cc: the two-pass guided filter and the band-thread runner
// shared with the banded filter.
#include "image/filter_guided.h"

#include "image/alloc.h"

FltThreadStarter fltGuidedThreadStarter = thrCreate;

int32_t fltGuidedRunBands(ThreadFn start, void* const* args, int32_t count,
                          FltBandStartFailure onFailure) {
  ThreadHandle threads[kFltGuidedBands] = {};
  int32_t rc = HDR_OK;
  for (int32_t i = 0; i < count && i < kFltGuidedBands; ++i) {
    threads[i] = fltGuidedThreadStarter(start, args[i]);
    if (threads[i] == 0) {
      rc = HDR_ERR_THREAD;
      if (onFailure == kFltStopStarting) break;
    }
  }
  if (onFailure == kFltRunOnCaller) {
    // The bands write disjoint rows, so a late band on this thread gives the
    // same planes as its own thread would have.
    for (int32_t i = 0; i < count && i < kFltGuidedBands; ++i) {
      if (threads[i] == 0) start(args[i]);
    }
    rc = HDR_OK;
  }
  for (int32_t i = 0; i < count && i < kFltGuidedBands; ++i) {
    if (threads[i] == 0) continue;
    thrJoin(threads[i], -1);
    thrRelease(threads[i]);
  }
  return rc;
}

namespace {

// Column sums a band keeps: I, p, I x p, I x I in pass 1; a, b in pass 2.
constexpr int32_t kPassSums = 4;

// Reflects i into [lo, hi) without repeating the edge sample (lo - 1 reads
// lo + 1), folding again while it is still outside; a single column maps to lo.
int32_t reflectIndex(int64_t i, int32_t lo, int32_t hi) {
  const int64_t n = int64_t(hi) - lo;
  if (n <= 1) return lo;
  const int64_t period = 2 * (n - 1);
  int64_t t = (i - lo) % period;
  if (t < 0) t += period;
  if (t >= n) t = period - t;
  return int32_t(lo + t);
}

// floor(x / d) for d > 0.
inline int64_t floorDiv(int64_t x, int64_t d) { return x >= 0 ? x / d : -((d - 1 - x) / d); }

// How many of the taps a..b reflectIndex sends to sample j of [lo, hi), in
// closed form: the reflection repeats every 2 (n - 1) taps and meets an edge
// sample once a period, an inner sample twice (at offsets j - lo and
// period - (j - lo)). The cost does not depend on the window's length.
int64_t reflectTaps(int64_t a, int64_t b, int32_t j, int32_t lo, int32_t hi) {
  const int64_t n = int64_t(hi) - lo;
  if (n <= 1) return b - a + 1;
  const int64_t period = 2 * (n - 1), d = int64_t(j) - lo;
  // Taps t of a..b with t - lo = c modulo the period.
  auto hits = [&](int64_t c) {
    return floorDiv(b - lo - c, period) - floorDiv(a - lo - 1 - c, period);
  };
  return d == 0 || d == n - 1 ? hits(d) : hits(d) + hits(period - d);
}

// Streams the window sums of one band: for every sample (x, y) of the band,
// emit(x, y, s) gets the K sums of load() over columns x - r..x + r and rows
// y - r..y + r, every index reflected at the filter rectangle. load(row, col,
// v) gives the K values of one sample. Running column sums make the cost per
// sample independent of the radius; the first row of the band and the first
// window of each row weight every sample by its tap count instead of walking
// the reflected taps, so a radius far beyond the rectangle costs no more
// than the rectangle itself. All sums are exact integers, so the order of
// the additions does not change them.
template <int K, typename Load, typename Emit>
void guidedWindowSums(const GuidedPassTask* t, Load load, Emit emit) {
  const ImgRect& rc = t->rect;
  const int64_t r = t->radius;
  const int32_t w = rc.right - rc.left;
  int64_t* cols = t->lineBuffer;  // K arrays of w column sums
  int32_t* colTaps = reinterpret_cast<int32_t*>(t->lineBuffer + kPassSums * int64_t(w));
  int32_t* enterCol = colTaps + w;  // for x = left + i: the column entering at x + 1
  int32_t* leaveCol = enterCol + w;  // and the one leaving
  int32_t first = w, last = -1;  // columns with taps in the window of x = left
  for (int32_t c = 0; c < w; ++c) {
    colTaps[c] = int32_t(reflectTaps(rc.left - r, rc.left + r, rc.left + c, rc.left, rc.right));
    if (colTaps[c] != 0) {
      if (first == w) first = c;
      last = c;
    }
    enterCol[c] = reflectIndex(int64_t(rc.left) + c + r + 1, rc.left, rc.right) - rc.left;
    leaveCol[c] = reflectIndex(int64_t(rc.left) + c - r, rc.left, rc.right) - rc.left;
  }
  int64_t v[K], u[K], s[K];
  for (int32_t y = t->band.top; y < t->band.bottom; ++y) {
    if (y == t->band.top) {
      for (int64_t i = 0; i < K * int64_t(w); ++i) cols[i] = 0;
      for (int32_t row = rc.top; row < rc.bottom; ++row) {
        const int64_t m = reflectTaps(int64_t(y) - r, int64_t(y) + r, row, rc.top, rc.bottom);
        if (m == 0) continue;
        for (int32_t c = 0; c < w; ++c) {
          load(row, rc.left + c, v);
          for (int k = 0; k < K; ++k) cols[k * w + c] += m * v[k];
        }
      }
    }
    for (int k = 0; k < K; ++k) {
      s[k] = 0;
      for (int32_t c = first; c <= last; ++c) s[k] += colTaps[c] * cols[k * w + c];
    }
    for (int32_t i = 0; i < w; ++i) {
      emit(rc.left + i, y, s);
      if (i + 1 < w) {
        for (int k = 0; k < K; ++k) s[k] += cols[k * w + enterCol[i]] - cols[k * w + leaveCol[i]];
      }
    }
    if (y + 1 < t->band.bottom) {
      const int32_t leave = reflectIndex(int64_t(y) - r, rc.top, rc.bottom);
      const int32_t enter = reflectIndex(int64_t(y) + r + 1, rc.top, rc.bottom);
      for (int32_t c = 0; c < w; ++c) {
        load(enter, rc.left + c, v);
        load(leave, rc.left + c, u);
        for (int k = 0; k < K; ++k) cols[k * w + c] += v[k] - u[k];
      }
    }
  }
}

// N = (2r + 1)^2 samples in a window.
inline int64_t windowCount(int32_t r) { return (2 * int64_t(r) + 1) * (2 * int64_t(r) + 1); }

// Window sums of the two coefficient planes, handed to emit as the window means
// mA and mB (signed, truncated toward zero).
template <typename Emit>
void guidedMeanCoeffs(const GuidedPassTask* t, Emit emit) {
  const int64_t n = windowCount(t->radius);
  const int32_t* pa = t->planeA;
  const int32_t* pb = t->planeB;
  const int64_t stride = t->planeStride;
  guidedWindowSums<2>(
      t,
      [=](int32_t row, int32_t col, int64_t* v) {
        v[0] = pa[row * stride + col];
        v[1] = pb[row * stride + col];
      },
      [=](int32_t x, int32_t y, const int64_t* s) { emit(x, y, s[0] / n, s[1] / n); });
}

}  // namespace

void* fltGuidedCoeffTask(void* task) {
  const GuidedPassTask* t = static_cast<const GuidedPassTask*>(task);
  const uint8_t* g = t->guide->plane[0];
  const uint8_t* p = t->input->plane[0];
  const int64_t gp = t->guide->pitch[0], pp = t->input->pitch[0];
  const int64_t n = windowCount(t->radius);
  const double k = 1.0 / double(n);
  const int64_t stride = t->planeStride;
  guidedWindowSums<4>(
      t,
      [=](int32_t row, int32_t col, int64_t* v) {
        const int64_t i = g[row * gp + col], q = p[row * pp + col];
        v[0] = i;
        v[1] = q;
        v[2] = i * q;
        v[3] = i * i;
      },
      [=](int32_t x, int32_t y, const int64_t* s) {
        fltGuidedFit<double>(s[0], s[1], s[2], s[3], n, k, t->eps, 255 * n,
                             &t->planeA[y * stride + x], &t->planeB[y * stride + x]);
      });
  return nullptr;
}

void* fltGuidedApplyTask(void* task) {
  const GuidedPassTask* t = static_cast<const GuidedPassTask*>(task);
  const uint8_t* g = t->guide->plane[0];
  uint8_t* o = t->out->plane[0];
  const int64_t gp = t->guide->pitch[0], op = t->out->pitch[0];
  guidedMeanCoeffs(t, [=](int32_t x, int32_t y, int64_t mA, int64_t mB) {
    const int64_t v = fltGuidedApply(mA, mB, g[y * gp + x]);
    o[y * op + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
  });
  return nullptr;
}

void* fltGuidedMeanTask(void* task) {
  const GuidedPassTask* t = static_cast<const GuidedPassTask*>(task);
  const int64_t w = t->input->width;
  guidedMeanCoeffs(t, [=](int32_t x, int32_t y, int64_t mA, int64_t mB) {
    t->meanA[y * w + x] = fltGuidedStoreI16(mA);
    t->meanB[y * w + x] = fltGuidedStoreI16(mB >> 1);
  });
  return nullptr;
}

namespace {

// True when plane 0 of img is there and covers w x h samples of one byte.
bool coversPlane0(const PlanarImage* img, int32_t w, int32_t h) {
  return img != nullptr && img->plane[0] != nullptr && img->width >= w && img->height >= h &&
         img->pitch[0] >= w;
}

// Both passes over eight bands; pass2 is the apply or the mean task.
int32_t guidedTwoPass(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                      int32_t radius, const ImgRect* rect, PlanarImage* out, uint16_t* meanA,
                      uint16_t* meanB, double eps, ThreadFn pass2) {
  const int32_t w = input->width, h = input->height;
  const ImgRect rc = rect != nullptr ? *rect : ImgRect{0, 0, w, h};
  if (rc.left < 0 || rc.top < 0 || rc.right > w || rc.bottom > h || rc.left > rc.right ||
      rc.top > rc.bottom) {
    return HDR_ERR_PARAM;
  }
  if (rc.left == rc.right || rc.top == rc.bottom) return HDR_OK;
  int32_t* coeffs = imgMemAllocArray<int32_t>(mem, 2 * int64_t(w) * h);
  if (coeffs == nullptr) return HDR_ERR_NOMEM;
  // Per band: kPassSums column-sum arrays and three column tables of 32 bits
  // (which fit in two arrays of 64), each one entry per rectangle column.
  const int64_t slice = (kPassSums + 2) * int64_t(rc.right - rc.left);
  int64_t* lines = slice <= kImgMaxAlloc / 8 / kFltGuidedBands
                       ? imgMemAllocArray<int64_t>(mem, kFltGuidedBands * slice)
                       : nullptr;
  if (lines == nullptr) {
    imgMemRelease(mem, coeffs);
    return HDR_ERR_NOMEM;
  }
  GuidedPassTask tasks[kFltGuidedBands];
  void* args[kFltGuidedBands];
  int32_t count = 0;
  const int64_t rh = rc.bottom - rc.top;
  for (int32_t i = 0; i < kFltGuidedBands; ++i) {
    const int32_t top = rc.top + int32_t(i * rh / kFltGuidedBands);
    const int32_t bottom = rc.top + int32_t((i + 1) * rh / kFltGuidedBands);
    if (top == bottom) continue;  // an empty band has nothing to do
    GuidedPassTask& t = tasks[count];
    t = GuidedPassTask{guide, input, out, radius, eps, meanA, meanB,
                       ImgRect{rc.left, top, rc.right, bottom}, rc, coeffs,
                       coeffs + int64_t(w) * h, w, lines + int64_t(i) * slice};
    args[count++] = &t;
  }
  int32_t result = fltGuidedRunBands(fltGuidedCoeffTask, args, count, kFltStopStarting);
  if (result == HDR_OK) result = fltGuidedRunBands(pass2, args, count, kFltStopStarting);
  imgMemRelease(mem, lines);
  imgMemRelease(mem, coeffs);
  return result;
}

// Checks shared by both entries.
bool guidedArgsValid(const PlanarImage* guide, const PlanarImage* input, int32_t radius) {
  if (input == nullptr || input->width < 1 || input->height < 1 || radius < 0 ||
      radius > kFltGuidedMaxRadius) {
    return false;
  }
  return coversPlane0(input, input->width, input->height) &&
         coversPlane0(guide, input->width, input->height);
}

}  // namespace

int32_t fltGuided(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                  int32_t radius, const ImgRect* rect, PlanarImage* out, double eps) {
  if (!guidedArgsValid(guide, input, radius) || !coversPlane0(out, input->width, input->height)) {
    return HDR_ERR_PARAM;
  }
  if (input->plane[0] == out->plane[0]) return HDR_ERR_PARAM;
  return guidedTwoPass(mem, guide, input, radius, rect, out, nullptr, nullptr, eps,
                       fltGuidedApplyTask);
}

int32_t fltGuidedCoeffs(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                        int32_t radius, const ImgRect* rect, uint16_t* meanA, uint16_t* meanB,
                        double eps) {
  if (!guidedArgsValid(guide, input, radius) || meanA == nullptr || meanB == nullptr) {
    return HDR_ERR_PARAM;
  }
  return guidedTwoPass(mem, guide, input, radius, rect, nullptr, meanA, meanB, eps,
                       fltGuidedMeanTask);
}
