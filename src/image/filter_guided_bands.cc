// filter_guided_bands.cc: the banded guided filter. The rectangle is cut into
// eight bands; each band streams its rows through rings of 2r + 2 rows, so
// its memory grows with the width and the radius but not with the height.
//
// What a band computes, for its rows y0..y1-1 and the rectangle's columns:
// window sums of I, p, I x p and I x I over rows and columns clamped into the
// image (real samples across the band seams); the fit of a and b per sample;
// the mean of a and b over windows whose rows clamp into the band and whose
// columns clamp into the rectangle; and the output from those means.
//
// Every band reads the rows around it before any band thread starts: its
// priming reads the r rows above it (and its first r + 1 rows), and the up to
// r rows below it are copied aside as seam rows. A band thread then reads only
// its own rows and those copies, so filtering in place equals filtering into
// another plane.
//
// Sums: up to radius 90 (22 for 16-bit inputs; every caller stays below)
// the column sums of the input window and of the coefficients are exact in
// 32 bits and the per-sample work runs on vector lanes: window sums go to
// scratch rows first, the fit is written without branches, and the divisions
// of the coefficient sums by N become an exact multiply (fltExactDivisor).
// Beyond those radii, or with the fast rows switched off, the 64-bit loops
// run; both give the same bytes.
#include <string.h>

#include <cmath>
#include <initializer_list>
#include <type_traits>

#include "image/alloc.h"
#include "image/filter_guided.h"
#include "image/image_row.h"

namespace {

// Largest radii of the 32-bit sums. The coefficient window sums, |b| times
// N = (2r + 1)^2, must stay below 2^31: |b| is at most 65536, or 16 x 255 =
// 4080 in a saturated 8-bit window, so N = 32761 (r = 90) for the 8-bit
// entry; a saturated 16-bit window gives b up to 16 x 65535, so N = 2025
// (r = 22) for the 16-bit ones. The input column sums (at most 255 x 65535
// times 2r + 1) stay below 2^32 for both.
constexpr int32_t kNarrowSumsMaxRadiusU8 = 90;
constexpr int32_t kNarrowSumsMaxRadiusU16 = 22;

enum GuidedBandKind {
  kBandU8,      // 8-bit input and output, eps cut to an integer
  kBandU16,     // 16-bit input and output
  kBandU16Pair  // 16-bit input, averaged coefficients out, single-precision fit
};

}  // namespace

// A ring of row buffers: rows[0] is slot -r, rows[count - 1] slot r + 1.
template <typename T>
struct GuidedRing {
  T** rows;
  int32_t count;
  void* block;
};

// The state of one band, owned by the entry from creation to the join.
struct GuidedBandContext {
  int32_t kind;
  const uint8_t* guide;
  int64_t guidePitch;  // bytes
  const uint8_t* input8;
  const uint16_t* input16;
  int64_t inputPitch;  // samples
  uint8_t* out8;
  int64_t outPitch8;
  uint16_t* out16;
  uint16_t* meanA;
  int32_t* meanB64;
  int64_t pitch16;  // samples, of out16, meanA and meanB64
  int32_t width;    // the guide's size: bounds every read
  int32_t height;
  int32_t y0, y1;   // band rows, exclusive end
  int32_t left, right;
  int32_t radius;
  double eps;       // already cut for the 8-bit entry
  float epsSingle;
  int64_t windowCount;  // N = (2r + 1)^2
  int64_t satSum;       // window input sums from here on are saturated
  int64_t rowLen;       // columns left - r .. right + r - 1
  int64_t rowStride;    // ring row length: rowLen + 2 rounded up to 8
  int32_t inputCenter;  // row whose window the column sums hold
  GuidedRing<uint8_t> guideRing;
  GuidedRing<uint8_t> inputRing8;
  GuidedRing<uint16_t> inputRing16;
  GuidedRing<int32_t> coefA;  // Q10, rectangle width entries a row
  GuidedRing<int32_t> coefB;  // Q4
  bool narrow;         // 32-bit sums, the vector row loops and the SIMD kernels
  int64_t* colSums;   // I x I, I x p, I, p: four arrays of rowLen (64-bit sums)
  int64_t* coefSums;  // a, b: two arrays of rowLen, edge columns repeated
  uint32_t* colSums32;  // the same in 32 bits
  int32_t* coefSums32;
  double* windowSums;   // I, p, I x p, I x I of one row's windows: four arrays of w
  uint32_t* windowPrefix;  // prefix sums of one column-sum array: rowLen + 1
  int32_t* coefWindows;  // a, b of one output row's windows: two arrays of w
  uint8_t* seamGuide;  // rows y1 .. y1 + seamRows - 1, ring-row format
  uint8_t* seamInput8;
  uint16_t* seamInput16;
  int32_t seamRows;
};

namespace {

// One zeroed block holding the slot table and count rows of stride entries.
template <typename T>
bool ringAlloc(CvxMemHandle mem, GuidedRing<T>* ring, int32_t count, int64_t stride) {
  *ring = GuidedRing<T>{nullptr, count, nullptr};
  const int64_t table = (int64_t(count) * int64_t(sizeof(T*)) + 15) & ~int64_t(15);
  if (stride > (kImgMaxAlloc - table) / int64_t(sizeof(T)) / count) return false;
  uint8_t* block = imgMemAllocZeroed<uint8_t>(mem, table + count * stride * int64_t(sizeof(T)));
  if (block == nullptr) return false;
  ring->block = block;
  ring->rows = reinterpret_cast<T**>(block);
  T* data = reinterpret_cast<T*>(block + table);
  for (int32_t i = 0; i < count; ++i) ring->rows[i] = data + i * stride;
  return true;
}

// Frees a ring's block and clears its slot table.
template <typename T>
void ringFree(CvxMemHandle mem, GuidedRing<T>* ring) {
  imgMemRelease(mem, ring->block);
  ring->rows = nullptr;
}

// Row buffer of slot k (-r .. r + 1).
template <typename T>
inline T* ringSlot(const GuidedRing<T>& ring, int32_t r, int32_t k) {
  return ring.rows[k + r];
}

}  // namespace

// Zeroed ring of count rows of stride 8-bit, 16-bit or 32-bit entries.
bool fltRingAllocU8(CvxMemHandle mem, GuidedRing<uint8_t>* ring, int32_t count, int64_t stride) {
  return ringAlloc(mem, ring, count, stride);
}
bool fltRingAllocU16(CvxMemHandle mem, GuidedRing<uint16_t>* ring, int32_t count, int64_t stride) {
  return ringAlloc(mem, ring, count, stride);
}
bool fltRingAllocI32(CvxMemHandle mem, GuidedRing<int32_t>* ring, int32_t count, int64_t stride) {
  return ringAlloc(mem, ring, count, stride);
}

// Moves slot -r's buffer to slot r + 1 and every other slot down by one, so
// the oldest row buffer takes the newest row.
template <typename T>
void fltRingRotate(GuidedRing<T>* ring) {
  T* oldest = ring->rows[0];
  memmove(ring->rows, ring->rows + 1, size_t(ring->count - 1) * sizeof(T*));
  ring->rows[ring->count - 1] = oldest;
}

// Copies columns left - r .. left - r + len - 1 of one image row into dst,
// each read from its column clamped into 0..width - 1.
template <typename T>
void fltFetchRow(T* dst, const T* row, int32_t left, int32_t r, int64_t len, int32_t width) {
  const int64_t first = int64_t(left) - r;
  int64_t i = 0;
  for (; i < len && first + i < 0; ++i) dst[i] = row[0];
  const int64_t inside = len < int64_t(width) - first ? len : int64_t(width) - first;
  if (i < inside) {
    memcpy(dst + i, row + first + i, size_t(inside - i) * sizeof(T));
    i = inside;
  }
  for (; i < len; ++i) dst[i] = row[width - 1];
}

void fltFetchRowU8(uint8_t* dst, const uint8_t* row, int32_t left, int32_t r, int64_t len,
                   int32_t width) {
  fltFetchRow(dst, row, left, r, len, width);
}
void fltFetchRowU16(uint16_t* dst, const uint16_t* row, int32_t left, int32_t r, int64_t len,
                    int32_t width) {
  fltFetchRow(dst, row, left, r, len, width);
}

namespace {

// The input plane, ring and seam copy of the band's sample type.
template <typename T>
const T* inputPlane(const GuidedBandContext* c) {
  if constexpr (sizeof(T) == 1) {
    return c->input8;
  } else {
    return c->input16;
  }
}

template <typename T>
GuidedRing<T>& inputRing(GuidedBandContext* c) {
  if constexpr (sizeof(T) == 1) {
    return c->inputRing8;
  } else {
    return c->inputRing16;
  }
}

template <typename T>
T* seamInput(const GuidedBandContext* c) {
  if constexpr (sizeof(T) == 1) {
    return c->seamInput8;
  } else {
    return c->seamInput16;
  }
}

// Fetches guide and input row clamp(j, 0, height - 1) straight from the planes.
template <typename T>
void fetchFromPlanes(const GuidedBandContext* c, int64_t j, uint8_t* g, T* p) {
  const int64_t row = j < 0 ? 0 : (j >= c->height ? c->height - 1 : j);
  fltFetchRow(g, c->guide + row * c->guidePitch, c->left, c->radius, c->rowLen, c->width);
  fltFetchRow(p, inputPlane<T>(c) + row * c->inputPitch, c->left, c->radius, c->rowLen,
              c->width);
}

// The same from a band thread: rows below the band come from the seam copies.
template <typename T>
void fetchBandRow(const GuidedBandContext* c, int64_t j, uint8_t* g, T* p) {
  const int64_t row = j < 0 ? 0 : (j >= c->height ? c->height - 1 : j);
  if (row >= c->y1) {
    const int64_t s = row - c->y1;  // always below seamRows
    memcpy(g, c->seamGuide + s * c->rowStride, size_t(c->rowLen));
    memcpy(p, seamInput<T>(c) + s * c->rowStride, size_t(c->rowLen) * sizeof(T));
    return;
  }
  fetchFromPlanes(c, row, g, p);
}

// The 32-bit column sums: adds one fetched row's I x I, I x p, I and p and,
// unless gOut is null, takes another row's away in the same pass. Products
// of 8-bit samples fit 16 bits; the sums wrap as unsigned words, exact since
// every true column sum fits 32 bits. The arrays never overlap (restrict
// spares the compiler its overlap checks).
template <typename T>
void moveColumnSums32(GuidedBandContext* c, const uint8_t* __restrict gIn, const T* __restrict pIn,
                      const uint8_t* __restrict gOut, const T* __restrict pOut) {
  const int64_t n = c->rowLen;
  uint32_t* __restrict sII = c->colSums32;
  uint32_t* __restrict sIp = sII + n;
  uint32_t* __restrict sI = sIp + n;
  uint32_t* __restrict sp = sI + n;
  using Product = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
  if (gOut == nullptr) {
    for (int64_t i = 0; i < n; ++i) {
      const Product I = gIn[i], q = pIn[i];
      sII[i] += Product(I * I);
      sIp[i] += Product(I * q);
      sI[i] += I;
      sp[i] += q;
    }
    return;
  }
  for (int64_t i = 0; i < n; ++i) {
    const Product I = gIn[i], q = pIn[i], J = gOut[i], u = pOut[i];
    sII[i] += uint32_t(Product(I * I)) - uint32_t(Product(J * J));
    sIp[i] += uint32_t(Product(I * q)) - uint32_t(Product(J * u));
    sI[i] += uint32_t(I) - uint32_t(J);
    sp[i] += uint32_t(q) - uint32_t(u);
  }
}

// Adds (sign 1) or removes (sign -1) one fetched row's I x I, I x p, I and p.
template <typename T>
void addColumnSums(GuidedBandContext* c, const uint8_t* g, const T* p, int64_t sign) {
  const int64_t n = c->rowLen;
  int64_t* sII = c->colSums;
  int64_t* sIp = sII + n;
  int64_t* sI = sIp + n;
  int64_t* sp = sI + n;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t I = g[i], q = p[i];
    sII[i] += sign * (I * I);
    sIp[i] += sign * (I * q);
    sI[i] += sign * I;
    sp[i] += sign * q;
  }
}

// Moves the input window one row down: the row entering at cur + r joins the
// column sums, the row in slot -r leaves, and both rings rotate.
template <typename T>
void advanceInput(GuidedBandContext* c) {
  const int32_t r = c->radius;
  GuidedRing<T>& ring = inputRing<T>(c);
  uint8_t* g = ringSlot(c->guideRing, r, r + 1);
  T* p = ringSlot(ring, r, r + 1);
  c->inputCenter += 1;
  fetchBandRow(c, int64_t(c->inputCenter) + r, g, p);
  if (c->narrow) {
    moveColumnSums32<T>(c, g, p, ringSlot(c->guideRing, r, -r), ringSlot(ring, r, -r));
  } else {
    addColumnSums<T>(c, g, p, 1);
    addColumnSums<T>(c, ringSlot(c->guideRing, r, -r), ringSlot(ring, r, -r), -1);
  }
  fltRingRotate(&c->guideRing);
  fltRingRotate(&ring);
}

// imgTruncToRange of a value that is not NaN, without branches so that it
// runs on vector lanes: clamped to [lo, hi] and truncated.
inline int32_t clampToRangeLanes(double v, double lo, double hi) {
  v = v < lo ? lo : v;
  v = v > hi ? hi : v;
  return int32_t(v);
}

// The same for any value: NaN gives 0.
inline int32_t truncToRangeLanes(double v, double lo, double hi) {
  return clampToRangeLanes(v == v ? v : 0.0, lo, hi);
}

// fltGuidedFit of n windows from their sums (exact integers held in double),
// the unsaturated formula on every window without branches, then the
// saturated windows set apart. The slopes pass through slope[] (which may
// be wIp): in two loops the compiler runs each on vector lanes.
template <typename F>
void fitWindows(const double* wI, const double* wp, const double* wIp, const double* wII,
                int64_t n, int64_t count, F k, F eps, int64_t satSum, double* slope, int32_t* a,
                int32_t* b) {
  for (int64_t x = 0; x < n; ++x) {
    const F mI = F(wI[x]) * k;
    const F mp = F(wp[x]) * k;
    const F var = F(wII[x]) * k - mI * mI;
    const F cov = F(wIp[x]) * k - mI * mp;
    const F A = cov / (var + eps);
    slope[x] = double(A == A ? A : F(0));
  }
  for (int64_t x = 0; x < n; ++x) {
    const F mI = F(wI[x]) * k;
    const F mp = F(wp[x]) * k;
    const F A = F(slope[x]);
    const F B = mp - mI * A;
    // A is not NaN here, nor is A x 1024: only b needs the NaN step.
    a[x] = clampToRangeLanes(double(A * F(1024)), -32768.0, 32768.0);
    b[x] = truncToRangeLanes(double(B * F(16)), -65536.0, 65536.0);
  }
  const double sat = double(satSum);
  for (int64_t x = 0; x < n; ++x) {
    if (wp[x] <= 0.0 || wp[x] >= sat) {
      a[x] = 0;
      b[x] = int32_t(16 * int64_t(wp[x]) / count);
    }
  }
}

// Fits a and b for every column of the rectangle on the current input row.
void fitRow(const GuidedBandContext* c, int32_t* a, int32_t* b) {
  const int64_t n = c->rowLen, w = int64_t(c->right) - c->left, span = 2 * int64_t(c->radius);
  const int64_t N = c->windowCount;
  const double k = 1.0 / double(N);
  const float kSingle = float(k);
  if (c->narrow) {
    const uint32_t* cII = c->colSums32;
    const uint32_t* cIp = cII + n;
    const uint32_t* cI = cIp + n;
    const uint32_t* cp = cI + n;
    double* wI = c->windowSums;
    double* wp = wI + w;
    double* wIp = wp + w;
    double* wII = wIp + w;
    // Windows below 2^31 for every array of the 8-bit entry (read as signed
    // words into double); of the 16-bit ones I x p may pass it and slides
    // in 64 bits.
    const int32_t width = int32_t(span + 1), count = int32_t(w);
    const int64_t maxInput = c->kind == kBandU8 ? 255 : 65535;
    const int64_t limit = int64_t(1) << 31;
    uint32_t* prefix = c->windowPrefix;
    auto windows = [&](const uint32_t* col, double* out, int64_t maxSum) {
      if (maxSum < limit) {
        prefix[0] = 0;
        imgRunningSums32Row(col, nullptr, prefix + 1, count + width - 1, c->narrow);
        for (int64_t x = 0; x < w; ++x) out[x] = double(int32_t(prefix[x + width] - prefix[x]));
      } else {
        int64_t sum = 0;
        for (int64_t i = 0; i <= span; ++i) sum += col[i];
        // The last step reads the spare entry; its sum is not used.
        for (int64_t x = 0; x < w; ++x) {
          out[x] = double(sum);
          sum += int64_t(col[x + span + 1]) - int64_t(col[x]);
        }
      }
    };
    windows(cI, wI, 255 * N);
    windows(cp, wp, maxInput * N);
    windows(cIp, wIp, 255 * maxInput * N);
    windows(cII, wII, 255 * 255 * N);
    if (c->kind == kBandU16Pair) {
      fitWindows<float>(wI, wp, wIp, wII, w, N, kSingle, c->epsSingle, c->satSum, wIp, a, b);
    } else {
      fitWindows<double>(wI, wp, wIp, wII, w, N, k, c->eps, c->satSum, wIp, a, b);
    }
    return;
  }
  const int64_t* cII = c->colSums;
  const int64_t* cIp = cII + n;
  const int64_t* cI = cIp + n;
  const int64_t* cp = cI + n;
  int64_t sII = 0, sIp = 0, sI = 0, sp = 0;
  for (int64_t i = 0; i <= span; ++i) {
    sII += cII[i];
    sIp += cIp[i];
    sI += cI[i];
    sp += cp[i];
  }
  for (int64_t x = 0; x < w; ++x) {
    if (c->kind == kBandU16Pair) {
      fltGuidedFit<float>(sI, sp, sIp, sII, N, kSingle, c->epsSingle, c->satSum, &a[x], &b[x]);
    } else {
      fltGuidedFit<double>(sI, sp, sIp, sII, N, k, c->eps, c->satSum, &a[x], &b[x]);
    }
    if (x + 1 < w) {
      const int64_t in = x + span + 1;
      sII += cII[in] - cII[x];
      sIp += cIp[in] - cIp[x];
      sI += cI[in] - cI[x];
      sp += cp[in] - cp[x];
    }
  }
}

// Repeats the first rectangle column's coefficient sums to its left and the
// last one's to its right.
template <typename S>
void renewEdgeCopiesOf(S* sums, int64_t r, int64_t w, int64_t n) {
  for (S* s : {sums, sums + n}) {
    for (int64_t i = 0; i < r; ++i) {
      s[i] = s[r];
      s[r + w + i] = s[r + w - 1];
    }
  }
}

void renewEdgeCopies(GuidedBandContext* c) {
  const int64_t r = c->radius, w = int64_t(c->right) - c->left, n = c->rowLen;
  if (c->narrow) {
    renewEdgeCopiesOf(c->coefSums32, r, w, n);
  } else {
    renewEdgeCopiesOf(c->coefSums, r, w, n);
  }
}

// Adds (sign 1) or removes (sign -1) one coefficient row from the column sums.
void addCoefSums(GuidedBandContext* c, const int32_t* a, const int32_t* b, int64_t sign) {
  const int64_t w = int64_t(c->right) - c->left;
  if (c->narrow) {
    int32_t* sa = c->coefSums32 + c->radius;
    int32_t* sb = c->coefSums32 + c->rowLen + c->radius;
    if (sign > 0) {
      for (int64_t x = 0; x < w; ++x) {
        sa[x] += a[x];
        sb[x] += b[x];
      }
    } else {
      for (int64_t x = 0; x < w; ++x) {
        sa[x] -= a[x];
        sb[x] -= b[x];
      }
    }
    return;
  }
  int64_t* sa = c->coefSums + c->radius;
  int64_t* sb = c->coefSums + c->rowLen + c->radius;
  for (int64_t x = 0; x < w; ++x) {
    sa[x] += sign * a[x];
    sb[x] += sign * b[x];
  }
}

// Output row y of the 32-bit sums: the window sums of a and b into scratch,
// then every sample from them on vector lanes.
void writeOutputRowNarrow(const GuidedBandContext* c, int32_t y, const uint8_t* guideRow) {
  const int64_t w = int64_t(c->right) - c->left, span = 2 * int64_t(c->radius);
  const int32_t* ca = c->coefSums32;
  const int32_t* cb = c->coefSums32 + c->rowLen;
  int32_t* wa = c->coefWindows;
  int32_t* wb = wa + w;
  // The coefficient sums are signed; their windows (below 2^31 in
  // magnitude) come out of the 32-bit patterns unchanged.
  const int32_t width = int32_t(span + 1), count = int32_t(w);
  uint32_t* prefix = c->windowPrefix;
  prefix[0] = 0;
  imgRunningSums32Row(reinterpret_cast<const uint32_t*>(ca), nullptr, prefix + 1,
                      count + width - 1, c->narrow);
  for (int64_t x = 0; x < w; ++x) wa[x] = int32_t(prefix[x + width] - prefix[x]);
  imgRunningSums32Row(reinterpret_cast<const uint32_t*>(cb), nullptr, prefix + 1,
                      count + width - 1, c->narrow);
  for (int64_t x = 0; x < w; ++x) wb[x] = int32_t(prefix[x + width] - prefix[x]);
  // The means mA and mB, in place of the sums.
  uint32_t m;
  int32_t shift;
  fltExactDivisor(int32_t(c->windowCount), &m, &shift);
  fltExactQuotientsRow(wa, int32_t(2 * w), m, shift, c->narrow);
  const uint8_t* guide = guideRow + c->radius;  // rectangle column 0
  const int64_t at = y * c->pitch16 + c->left;
  // (mA x I + mB x 64) >> 10 fits 32 bits: |mA| <= 32768, |mB| <= 65536.
  switch (c->kind) {
    case kBandU8: {
      uint8_t* o8 = c->out8 + y * c->outPitch8 + c->left;
      for (int64_t x = 0; x < w; ++x) {
        const int32_t v = (wa[x] * guide[x] + wb[x] * 64) >> 10;
        o8[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      break;
    }
    case kBandU16: {
      uint16_t* o16 = c->out16 + at;
      for (int64_t x = 0; x < w; ++x) {
        const int32_t v = (wa[x] * guide[x] + wb[x] * 64) >> 10;
        o16[x] = uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
      }
      break;
    }
    default: {
      uint16_t* mA = c->meanA + at;
      int32_t* mB64 = c->meanB64 + at;
      for (int64_t x = 0; x < w; ++x) {
        mA[x] = uint16_t(wa[x] < -32768 ? -32768 : (wa[x] > 32767 ? 32767 : wa[x]));
        mB64[x] = wb[x] * 64;
      }
      break;
    }
  }
}

// Writes output row y from the coefficient column sums and the guide row.
void writeOutputRow(const GuidedBandContext* c, int32_t y, const uint8_t* guideRow) {
  if (c->narrow) {
    writeOutputRowNarrow(c, y, guideRow);
    return;
  }
  const int64_t w = int64_t(c->right) - c->left, span = 2 * int64_t(c->radius);
  const int64_t* ca = c->coefSums;
  const int64_t* cb = c->coefSums + c->rowLen;
  int64_t sa = 0, sb = 0;
  for (int64_t i = 0; i <= span; ++i) {
    sa += ca[i];
    sb += cb[i];
  }
  const int64_t N = c->windowCount;
  const uint8_t* guide = guideRow + c->radius;  // rectangle column 0
  uint8_t* o8 = c->out8 != nullptr ? c->out8 + y * c->outPitch8 + c->left : nullptr;
  const int64_t at = y * c->pitch16 + c->left;
  for (int64_t x = 0; x < w; ++x) {
    const int64_t mA = sa / N, mB = sb / N;
    switch (c->kind) {
      case kBandU8: {
        const int64_t v = fltGuidedApply(mA, mB, guide[x]);
        o8[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        break;
      }
      case kBandU16: {
        const int64_t v = fltGuidedApply(mA, mB, guide[x]);
        c->out16[at + x] = uint16_t(v < 0 ? 0 : (v > 65535 ? 65535 : v));
        break;
      }
      default:
        c->meanA[at + x] = fltGuidedStoreI16(mA);
        c->meanB64[at + x] = int32_t(mB * 64);
        break;
    }
    if (x + 1 < w) {
      sa += ca[x + span + 1] - ca[x];
      sb += cb[x + span + 1] - cb[x];
    }
  }
}

// The band's rows in order. Output row y averages coefficient rows
// clamp(y + k) into the band for k = -r..r: coefficient slot k holds that row
// when y is written; slot r + 1 receives the next row (fitted, or a copy of
// the band's last row past its end) before the rings rotate.
template <typename T>
void runBand(GuidedBandContext* c) {
  const int32_t r = c->radius, y0 = c->y0, y1 = c->y1;
  const size_t coefBytes = size_t(c->right - c->left) * sizeof(int32_t);
  fitRow(c, ringSlot(c->coefA, r, 0), ringSlot(c->coefB, r, 0));
  for (int32_t k = -r; k < 0; ++k) {
    memcpy(ringSlot(c->coefA, r, k), ringSlot(c->coefA, r, 0), coefBytes);
    memcpy(ringSlot(c->coefB, r, k), ringSlot(c->coefB, r, 0), coefBytes);
  }
  for (int32_t k = 1; k <= r; ++k) {
    if (int64_t(y0) + k <= y1 - 1) {
      advanceInput<T>(c);
      fitRow(c, ringSlot(c->coefA, r, k), ringSlot(c->coefB, r, k));
    } else {
      memcpy(ringSlot(c->coefA, r, k), ringSlot(c->coefA, r, k - 1), coefBytes);
      memcpy(ringSlot(c->coefB, r, k), ringSlot(c->coefB, r, k - 1), coefBytes);
    }
  }
  for (int32_t k = -r; k <= r; ++k) addCoefSums(c, ringSlot(c->coefA, r, k), ringSlot(c->coefB, r, k), 1);
  renewEdgeCopies(c);
  for (int32_t y = y0; y < y1; ++y) {
    writeOutputRow(c, y, ringSlot(c->guideRing, r, y - c->inputCenter));
    if (y == y1 - 1) break;
    int32_t* nextA = ringSlot(c->coefA, r, r + 1);
    int32_t* nextB = ringSlot(c->coefB, r, r + 1);
    if (int64_t(y) + r + 1 <= y1 - 1) {
      advanceInput<T>(c);
      fitRow(c, nextA, nextB);
    } else {
      memcpy(nextA, ringSlot(c->coefA, r, r), coefBytes);
      memcpy(nextB, ringSlot(c->coefB, r, r), coefBytes);
    }
    addCoefSums(c, nextA, nextB, 1);
    addCoefSums(c, ringSlot(c->coefA, r, -r), ringSlot(c->coefB, r, -r), -1);
    renewEdgeCopies(c);
    fltRingRotate(&c->coefA);
    fltRingRotate(&c->coefB);
  }
}

}  // namespace

// Band threads of the three entries; each takes its context and returns null.
void* fltGuidedBandTaskU8(void* ctx) {
  runBand<uint8_t>(static_cast<GuidedBandContext*>(ctx));
  return nullptr;
}
void* fltGuidedBandTaskU16(void* ctx) {
  runBand<uint16_t>(static_cast<GuidedBandContext*>(ctx));
  return nullptr;
}
void* fltGuidedBandTaskU16Pair(void* ctx) {
  runBand<uint16_t>(static_cast<GuidedBandContext*>(ctx));
  return nullptr;
}

// Frees every buffer of a band context (also a partly built one).
void fltGuidedBandFree(CvxMemHandle mem, GuidedBandContext* c) {
  ringFree(mem, &c->guideRing);
  ringFree(mem, &c->inputRing8);
  ringFree(mem, &c->inputRing16);
  ringFree(mem, &c->coefA);
  ringFree(mem, &c->coefB);
  imgMemRelease(mem, c->colSums);
  imgMemRelease(mem, c->coefSums);
  imgMemRelease(mem, c->colSums32);
  imgMemRelease(mem, c->coefSums32);
  imgMemRelease(mem, c->windowSums);
  imgMemRelease(mem, c->windowPrefix);
  imgMemRelease(mem, c->coefWindows);
  imgMemRelease(mem, c->seamGuide);
  imgMemRelease(mem, c->seamInput8);
  imgMemRelease(mem, c->seamInput16);
}

namespace {

// Allocates the zeroed buffers of a band whose geometry is set; false (with
// whatever was made freed) when one cannot be had.
template <typename T>
bool bandAllocate(CvxMemHandle mem, GuidedBandContext* c) {
  const int32_t r = c->radius;
  const int32_t slots = 2 * r + 2;
  const int64_t w = int64_t(c->right) - c->left;
  c->rowLen = w + 2 * int64_t(r);
  c->rowStride = (c->rowLen + 2 + 7) & ~int64_t(7);
  c->seamRows = c->y1 < c->height ? (r < c->height - c->y1 ? r : c->height - c->y1) : 0;
  bool ok = fltRingAllocU8(mem, &c->guideRing, slots, c->rowStride);
  if constexpr (sizeof(T) == 1) {
    ok = ok && fltRingAllocU8(mem, &c->inputRing8, slots, c->rowStride);
  } else {
    ok = ok && fltRingAllocU16(mem, &c->inputRing16, slots, c->rowStride);
  }
  ok = ok && fltRingAllocI32(mem, &c->coefA, slots, w) && fltRingAllocI32(mem, &c->coefB, slots, w);
  if (ok && c->narrow) {
    // One spare entry after the arrays for the last step of the 64-bit
    // window sums.
    c->colSums32 = imgMemAllocZeroed<uint32_t>(mem, 4 * c->rowLen + 1);
    c->coefSums32 = imgMemAllocZeroed<int32_t>(mem, 2 * c->rowLen);
    c->windowSums = imgMemAllocArray<double>(mem, 4 * w);
    c->windowPrefix = imgMemAllocArray<uint32_t>(mem, c->rowLen + 1);
    c->coefWindows = imgMemAllocArray<int32_t>(mem, 2 * w);
    ok = c->colSums32 != nullptr && c->coefSums32 != nullptr && c->windowSums != nullptr &&
         c->windowPrefix != nullptr && c->coefWindows != nullptr;
  } else if (ok) {
    c->colSums = imgMemAllocZeroed<int64_t>(mem, 4 * c->rowLen);
    c->coefSums = imgMemAllocZeroed<int64_t>(mem, 2 * c->rowLen);
    ok = c->colSums != nullptr && c->coefSums != nullptr;
  }
  if (ok && c->seamRows > 0) {
    const int64_t seam = int64_t(c->seamRows) * c->rowStride;
    c->seamGuide = imgMemAllocZeroed<uint8_t>(mem, seam);
    T* s = c->seamGuide != nullptr ? imgMemAllocZeroed<T>(mem, seam) : nullptr;
    if constexpr (sizeof(T) == 1) {
      c->seamInput8 = s;
    } else {
      c->seamInput16 = s;
    }
    ok = s != nullptr;
  }
  if (!ok) fltGuidedBandFree(mem, c);
  return ok;
}

// Primes a band before any thread starts: the window of its first row into
// the rings and column sums, and the rows below it into the seam copies.
template <typename T>
void fltGuidedBandPrime(GuidedBandContext* c) {
  const int32_t r = c->radius;
  GuidedRing<T>& ring = inputRing<T>(c);
  for (int32_t k = -r; k <= r; ++k) {
    uint8_t* g = ringSlot(c->guideRing, r, k);
    T* p = ringSlot(ring, r, k);
    fetchFromPlanes(c, int64_t(c->y0) + k, g, p);
    if (c->narrow) {
      moveColumnSums32<T>(c, g, p, nullptr, nullptr);
    } else {
      addColumnSums<T>(c, g, p, 1);
    }
  }
  c->inputCenter = c->y0;
  for (int32_t s = 0; s < c->seamRows; ++s) {
    fetchFromPlanes(c, int64_t(c->y1) + s, c->seamGuide + s * c->rowStride,
                    seamInput<T>(c) + s * c->rowStride);
  }
}

}  // namespace

void fltGuidedBandPrimeU8(GuidedBandContext* c) { fltGuidedBandPrime<uint8_t>(c); }
void fltGuidedBandPrimeU16(GuidedBandContext* c) { fltGuidedBandPrime<uint16_t>(c); }

// Takes plane 0 of the guide, input and output of the 8-bit entry.
void fltGuidedBandSetup(GuidedBandContext* c, const PlanarImage* guide, const PlanarImage* input,
                        PlanarImage* out) {
  c->guide = guide->plane[0];
  c->guidePitch = guide->pitch[0];
  c->input8 = input->plane[0];
  c->inputPitch = input->pitch[0];
  c->out8 = out->plane[0];
  c->outPitch8 = out->pitch[0];
}

namespace {

// Allocates and primes a band context whose planes and geometry are set;
// false on memory failure (nothing left allocated).
template <typename T>
bool bandCreate(CvxMemHandle mem, GuidedBandContext* c) {
  if (!bandAllocate<T>(mem, c)) return false;
  if constexpr (sizeof(T) == 1) {
    fltGuidedBandPrimeU8(c);
  } else {
    fltGuidedBandPrimeU16(c);
  }
  return true;
}

}  // namespace

// Creates and primes an 8-bit band context.
bool fltGuidedBandCreateU8(CvxMemHandle mem, GuidedBandContext* c) {
  return bandCreate<uint8_t>(mem, c);
}

namespace {

// The guide formats: one byte per sample in plane 0.
bool guideFormatAccepted(uint32_t format) {
  return format == IMG_FMT_NV12 || format == IMG_FMT_NV21 || format == IMG_FMT_YUV444P ||
         format == IMG_FMT_GRAY8;
}

// Checks of every entry; the rectangle comes back resolved.
int32_t checkGuideAndRect(const PlanarImage* guide, int32_t radius, const ImgRect* rect,
                          ImgRect* rc) {
  if (guide == nullptr || guide->plane[0] == nullptr || guide->width < 1 || guide->height < 1 ||
      guide->pitch[0] < guide->width || radius < 0 || radius > kFltGuidedMaxRadius) {
    return HDR_ERR_PARAM;
  }
  if (!guideFormatAccepted(guide->format)) return HDR_ERR_FORMAT;
  *rc = rect != nullptr ? *rect : ImgRect{0, 0, guide->width, guide->height};
  if (rc->left < 0 || rc->top < 0 || rc->right > guide->width || rc->bottom > guide->height ||
      rc->left > rc->right || rc->top > rc->bottom) {
    return HDR_ERR_PARAM;
  }
  return HDR_OK;
}

// Cuts the rectangle into the bands, creates and primes a context for each
// non-empty one (setup fills the planes of a context), runs the band threads
// and frees the contexts. 4 when a context cannot be made: nothing is written.
template <typename T>
int32_t runBands(CvxMemHandle mem, const ImgRect& rc, const GuidedBandContext& proto,
                 ThreadFn task) {
  GuidedBandContext bands[kFltGuidedBands];
  void* args[kFltGuidedBands];
  int32_t count = 0;
  int32_t rest = rc.bottom - rc.top, top = rc.top;
  int32_t result = HDR_OK;
  for (int32_t i = 0; i < kFltGuidedBands; ++i) {
    const int32_t h = rest / (kFltGuidedBands - i);
    rest -= h;
    if (h > 0 && rc.right > rc.left) {
      GuidedBandContext& c = bands[count];
      c = proto;
      c.y0 = top;
      c.y1 = top + h;
      const bool made = sizeof(T) == 1 ? fltGuidedBandCreateU8(mem, &c) : bandCreate<T>(mem, &c);
      if (!made) {
        result = HDR_ERR_NOMEM;
        break;
      }
      args[count++] = &c;
    }
    top += h;
  }
  // A band whose thread cannot start keeps its rows; the others still run.
  if (result == HDR_OK) result = fltGuidedRunBands(task, args, count, kFltSkipBand);
  for (int32_t i = 0; i < count; ++i) fltGuidedBandFree(mem, &bands[i]);
  return result;
}

// The context fields every entry shares.
GuidedBandContext bandPrototype(int32_t kind, const PlanarImage* guide, const ImgRect& rc,
                                int32_t radius) {
  GuidedBandContext c{};
  c.kind = kind;
  c.guide = guide->plane[0];
  c.guidePitch = guide->pitch[0];
  c.width = guide->width;
  c.height = guide->height;
  c.left = rc.left;
  c.right = rc.right;
  c.radius = radius;
  c.windowCount = (2 * int64_t(radius) + 1) * (2 * int64_t(radius) + 1);
  c.satSum = (kind == kBandU8 ? 255 : 510) * c.windowCount;
  c.narrow = radius <= (kind == kBandU8 ? kNarrowSumsMaxRadiusU8 : kNarrowSumsMaxRadiusU16) &&
             imgFastRows();
  return c;
}

}  // namespace

int32_t fltGuidedBandsU8(CvxMemHandle mem, const PlanarImage* guide, const PlanarImage* input,
                         int32_t radius, const ImgRect* rect, PlanarImage* out, double eps) {
  ImgRect rc;
  const int32_t check = checkGuideAndRect(guide, radius, rect, &rc);
  if (check != HDR_OK) return check;
  if (input == nullptr || out == nullptr || input->plane[0] == nullptr ||
      out->plane[0] == nullptr || input->width < guide->width || input->height < guide->height ||
      input->pitch[0] < guide->width || out->width < rc.right || out->height < rc.bottom ||
      out->pitch[0] < rc.right) {
    return HDR_ERR_PARAM;
  }
  if (!guideFormatAccepted(input->format) || !guideFormatAccepted(out->format)) {
    return HDR_ERR_FORMAT;
  }
  GuidedBandContext proto = bandPrototype(kBandU8, guide, rc, radius);
  fltGuidedBandSetup(&proto, guide, input, out);
  // eps loses its fraction: 4.5 filters like 4.0.
  proto.eps = std::trunc(eps);
  return runBands<uint8_t>(mem, rc, proto, fltGuidedBandTaskU8);
}

namespace {

// The 16-bit entries: checks, then the bands with the kind, outputs and eps
// that spec holds.
int32_t guidedBands16(CvxMemHandle mem, const PlanarImage* guide, const uint16_t* input,
                      int32_t radius, const ImgRect* rect, int32_t mode, int32_t pitch,
                      const GuidedBandContext& spec, ThreadFn task) {
  ImgRect rc;
  const int32_t check = checkGuideAndRect(guide, radius, rect, &rc);
  if (check != HDR_OK) return check;
  const void* out0 = spec.kind == kBandU16 ? static_cast<const void*>(spec.out16) : spec.meanA;
  const void* out1 = spec.kind == kBandU16 ? static_cast<const void*>(spec.out16) : spec.meanB64;
  if (input == nullptr || out0 == nullptr || out1 == nullptr || mode != 1 ||
      pitch < guide->width) {
    return HDR_ERR_PARAM;
  }
  GuidedBandContext proto = bandPrototype(spec.kind, guide, rc, radius);
  proto.input16 = input;
  proto.inputPitch = pitch;
  proto.pitch16 = pitch;
  proto.out16 = spec.out16;
  proto.meanA = spec.meanA;
  proto.meanB64 = spec.meanB64;
  proto.eps = spec.eps;
  proto.epsSingle = spec.epsSingle;
  return runBands<uint16_t>(mem, rc, proto, task);
}

}  // namespace

int32_t fltGuidedBandsU16(CvxMemHandle mem, const PlanarImage* guide, const uint16_t* input,
                          int32_t radius, const ImgRect* rect, uint16_t* out, double eps,
                          int32_t mode, int32_t pitch) {
  GuidedBandContext spec{};
  spec.kind = kBandU16;
  spec.out16 = out;
  spec.eps = eps;
  return guidedBands16(mem, guide, input, radius, rect, mode, pitch, spec, fltGuidedBandTaskU16);
}

int32_t fltGuidedBandsU16Pair(CvxMemHandle mem, const PlanarImage* guide, const uint16_t* input,
                              int32_t radius, const ImgRect* rect, uint16_t* meanA,
                              int32_t* meanB64, float eps, int32_t mode, int32_t pitch) {
  GuidedBandContext spec{};
  spec.kind = kBandU16Pair;
  spec.meanA = meanA;
  spec.meanB64 = meanB64;
  spec.epsSingle = eps;
  return guidedBands16(mem, guide, input, radius, rect, mode, pitch, spec,
                       fltGuidedBandTaskU16Pair);
}
