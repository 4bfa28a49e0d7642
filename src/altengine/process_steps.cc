// process_steps.cc: the process drivers' own steps.
#include "altengine/process_steps.h"

#include <math.h>

#include <initializer_list>

#include "align/tracker.h"
#include "altengine/align_frame.h"
#include "altengine/borders.h"
#include "altengine/detail_pair.h"
#include "altengine/face_services.h"
#include "altengine/face_task_pair.h"
#include "altengine/gamma_lut.h"
#include "altengine/mesh_warp.h"
#include "altengine/output_write.h"
#include "altengine/process_stages.h"
#include "altengine/tone_pair.h"
#include "fusion/detail_gain.h"
#include "image/alloc.h"
#include "image/components.h"
#include "image/copy.h"
#include "image/filter_box.h"
#include "image/histogram_lut.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "image/thread.h"

namespace {

// kGridCell is 1 << kGridShift; both are handed to the warp, so change them together.
constexpr int32_t kGridCell = 256;
constexpr int32_t kGridShift = 8;
constexpr int32_t kToneMax = kAltToneSize - 1;
constexpr int32_t kStretchMax = kAltStretchSize - 1;
constexpr int32_t kHighlightLuma = 224;
constexpr int32_t kHighlightClose = 4;
constexpr int32_t kHighlightGrow = 16;
constexpr int32_t kHighlightMaxArea = 6000;
constexpr int32_t kLabelCapacity = 256;
constexpr int32_t kUnityGain = 1024;
// One entry for each value of a uint16_t, so a detail index needs no range check.
constexpr int32_t kGainEntries = 65536;
constexpr int32_t kTrackerPerCell = 5;
constexpr int64_t kFaceBlockBytes = 0xA00000;  // the detector's private manager

// Rounds up for positive operands, for example 4000 / 256 to 16. The sum is 64-bit so that a + b -
// 1 cannot overflow.
inline int32_t ceilDiv(int32_t a, int32_t b) { return int32_t((int64_t(a) + b - 1) / b); }

inline uint8_t* row(PlanarImage* img, int32_t p, int32_t y) {
  return img->plane[p] + int64_t(y) * img->pitch[p];
}
inline const uint8_t* row(const PlanarImage* img, int32_t p, int32_t y) {
  return img->plane[p] + int64_t(y) * img->pitch[p];
}
inline int16_t* row16(PlanarImage* img, int32_t y) {
  // The pitch counts bytes, so the row offset is applied before the cast to 16-bit samples.
  return reinterpret_cast<int16_t*>(img->plane[0] + int64_t(y) * img->pitch[0]);
}

// Keeps the low byte: a value outside 0..255 wraps here, it is not clamped.
inline uint8_t low8(int64_t v) { return uint8_t(uint64_t(v) & 0xFF); }

// First value from the top (hi down) whose running count exceeds limit;
// fallback when none does.
int32_t fromTop(const uint32_t* hist, int32_t lo, int32_t hi, int64_t limit, int32_t fallback) {
  // hist[0] counts the value lo, so the bin found is shifted back by lo. The fallback passed down
  // is -1 because bin 0 is a valid answer.
  const int32_t bin = imgBinFromTop(hist, hi - lo + 1, limit, -1);
  return bin < 0 ? fallback : lo + bin;
}

int32_t fromBottom(const uint32_t* hist, int32_t lo, int32_t hi, int64_t limit,
                   int32_t fallback) {
  const int32_t bin = imgBinFromBottom(hist, hi - lo + 1, limit, -1);
  return bin < 0 ? fallback : lo + bin;
}

}  // namespace

AltGeometry altCallGeometry(int32_t W, int32_t H, int32_t scaleSide) {
  const int32_t L = W >= H ? W : H;
  AltGeometry g{};
  const bool big = L > scaleSide;
  // The longer side decides the work scale, and a side equal to scaleSide still takes the finer
  // one.
  g.scale = big ? 8 : 4;
  g.scaleLog2 = big ? 3 : 2;
  g.cell = big ? 32 : 16;
  // Dividing by twice the scale and doubling keeps the work size even, rounding down: at scale 8 a
  // 4000 x 3000 frame gives 500 x 374, not 375.
  g.w = (W / (2 * g.scale)) * 2;
  g.h = (H / (2 * g.scale)) * 2;
  return g;
}

void altSetGeometry(AltEngine* e, int32_t W, int32_t H, const AltGeometry& g) {
  e->scale = g.scale;
  e->scaleLog2 = g.scaleLog2;
  e->cellSize = g.cell;
  // Counts round up so that a partial cell at the right or bottom edge is covered, and the padded
  // counts add one cell on each side. A width of 4000 gives 125 cells of 32, padded to 127, and 16
  // + 2 = 18 grid columns.
  e->cellCols = ceilDiv(W, g.cell);
  e->cellRows = ceilDiv(H, g.cell);
  e->paddedCols = e->cellCols + 2;
  e->paddedRows = e->cellRows + 2;
  e->gridCell = kGridCell;
  e->gridShift = kGridShift;
  e->gridCols = ceilDiv(W, kGridCell) + 2;
  e->gridRows = ceilDiv(H, kGridCell) + 2;
}

void altClearCallState(AltEngine* e) {
  const int32_t tag = e->tag;
  const int32_t mode = e->params.mode;
  const int32_t level = e->params.level;
  const uint16_t* lut8 = e->linearLut8;
  const uint16_t* lut10 = e->linearLut10;
  const uint8_t* lut12 = e->outputLut12;
  const int32_t owns = e->ownsImages;
  // Wipes the whole context except the values saved above. Buffer pointers are lost here, so what
  // they own must be released first; a new field that has to outlive a call needs its own save and
  // restore.
  CvxMemSet(e, 0, sizeof(*e));
  e->tag = tag;
  e->params.mode = mode;
  e->params.level = level;
  e->linearLut8 = lut8;
  e->linearLut10 = lut10;
  e->outputLut12 = lut12;
  e->ownsImages = owns;
}

void altSaturationLut(uint8_t t[kAltSaturationSize], int32_t p) {
  const int64_t pp = p;
  // Builds the table outward from the neutral entry 2048, moving values away from 128 by p percent
  // of the distance. In the outer quarters the added amount shrinks again towards the ends. With p
  // 50, entry 3048 is (3048 + 500) >> 4 = 221 and entry 1048 is 548 >> 4 = 34.
  for (int64_t i = 1; i < 1024; ++i) {
    const int64_t q = pp * i / 100;
    t[i] = low8((i - q) >> 4);
    t[2048 - i] = low8((2048 - i - q) >> 4);
    t[2048 + i] = low8((2048 + i + q) >> 4);
    t[4096 - i] = low8((4095 - i + q) >> 4);
  }
  const int64_t q1024 = pp * 1024 / 100;
  t[0] = 0;
  t[1024] = low8((1024 - q1024) >> 4);
  t[2048] = 128;
  t[3072] = low8((3071 + q1024) >> 4);
  // Overwrites the entries within 499 of neutral with twice the boost, so this loop must follow
  // the first one.
  for (int64_t i = 1; i < 500; ++i) {
    const int64_t r = pp * i / 50;
    t[2048 - i] = low8((2048 - i - r) >> 4);
    t[2048 + i] = low8((2048 + i + r) >> 4);
  }
  // The doubled boost ends abruptly at 1549 and 2547: with p 50, entry 2547 is 190 and entry 2548
  // only 174. A straight ramp of 80 entries across each end hides the step, here from 185 at 2510
  // to 179 at 2589.
  for (int32_t start : {1511, 2510}) {
    // Both ends are read before the loop, which overwrites them.
    const int32_t a = t[start];
    const int32_t b = t[start + 79];
    for (int32_t k = 0; k < 80; ++k) t[start + k] = low8(a + k * (b - a) / 80);
  }
}

// Sorts the three means with at most three comparisons. The first role goes to the middle mean,
// the second to the lowest and the third to the highest. Ties are settled by the order of the
// tests: three equal means give {2, 1, 0}.
AltRoles altRolesTriple(double m0, double m1, double m2) {
  if (m0 < m1) {
    if (m1 < m2) return {1, 0, 2};
    if (m0 >= m2) return {0, 2, 1};
    return {2, 0, 1};
  }
  if (m0 < m2) return {0, 1, 2};
  if (m1 > m2) return {1, 2, 0};
  return {2, 1, 0};
}

AltWeights3 altWeightAt(int32_t v) {
  // Three linear pieces whose sum is 255 in the outer ranges and 256 in the middle one, so the
  // pieces nearly meet: v 64 gives 0, 128, 127 and v 65 gives 1, 128, 127; v 191 gives 127, 128, 1
  // and v 192 gives 127, 128, 0.
  if (v <= 64) return {0, uint8_t(2 * v), uint8_t(255 - 2 * v)};
  if (v <= 191) return {uint8_t(v - 64), 128, uint8_t(192 - v)};
  return {uint8_t(v - 65), uint8_t(320 - v), 0};
}

void altGradientMax(const PlanarImage* const images[], int32_t n, PlanarImage* g) {
  const int32_t w = images[0]->width, h = images[0]->height;
  for (int32_t y = 0; y < h; ++y) {
    // Neighbours outside the image are replaced by the edge pixel itself. Rows above and below are
    // read after earlier output rows were written, so g must not be one of the images.
    const int32_t ya = y > 0 ? y - 1 : 0, yb = y + 1 < h ? y + 1 : h - 1;
    uint8_t* out = row(g, 0, y);
    for (int32_t x = 0; x < w; ++x) out[x] = 0;
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t* up = row(images[k], 0, ya);
      const uint8_t* mid = row(images[k], 0, y);
      const uint8_t* dn = row(images[k], 0, yb);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t xa = x > 0 ? x - 1 : 0, xb = x + 1 < w ? x + 1 : w - 1;
        const int32_t dx = mid[xa] - mid[xb], dy = up[x] - dn[x];
        // Half the sum of the two absolute differences is at most 255, so it fits a byte without a
        // clamp.
        const int32_t v = ((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy)) >> 1;
        if (v > out[x]) out[x] = uint8_t(v);
      }
    }
  }
}

int32_t altStructureFilter(CvxMemHandle mem, PlanarImage* g, const PlanarImage* ref) {
  const int32_t w = g->width, h = g->height, pitch = g->pitch[0];
  int32_t rc = fltBoxMeanU8(mem, g->plane[0], w, h, pitch, 4, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* s = row(g, 0, y);
    const uint8_t* v = row(ref, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      // Sorts the mean gradient into three classes: up to 4 is flat and gives 255, 5 to 8 gives 0,
      // and stronger structure gives 255 only where the reference is brighter than 192.
      s[x] = s[x] <= 4 ? 255 : (s[x] <= 8 ? 0 : (v[x] > 192 ? 255 : 0));
    }
  }
  rc = fltBoxMeanU8(mem, g->plane[0], w, h, pitch, 8, FLT_BOX_MEAN_TWICE);
  if (rc == HDR_OK) rc = fltBoxMeanU8(mem, g->plane[0], w, h, pitch, 8, FLT_BOX_MEAN);
  if (rc != HDR_OK) return rc;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* s = row(g, 0, y);
    // Multiplies by four with saturation: 63 gives 252, and from 64 on the result is 255. The
    // smoothed edge of a marked area thus becomes full sooner.
    for (int32_t x = 0; x < w; ++x) s[x] = uint8_t(s[x] >= 64 ? 255 : 4 * s[x]);
  }
  return HDR_OK;
}

int32_t altMatchLuminance(CvxMemHandle mem, PlanarImage* matched, const PlanarImage* ref) {
  const int32_t w = matched->width, h = matched->height;
  int8_t* d = imgMemAllocArray<int8_t>(mem, int64_t(w) * h);
  if (d == nullptr) return HDR_ERR_NOMEM;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r = row(ref, 0, y);
    const uint8_t* m = row(matched, 0, y);
    int8_t* o = d + int64_t(y) * w;
    // The difference is limited to the int8 range, so a gap of 200 counts as 127.
    for (int32_t x = 0; x < w; ++x) o[x] = int8_t(imgClampI32(r[x] - m[x], -128, 127));
  }
  const int32_t rc = fltBoxMeanS8(mem, d, w, h, w, 64, 1);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* m = row(matched, 0, y);
      const int8_t* o = d + int64_t(y) * w;
      // Only the smoothed difference is added, which moves the local brightness towards the
      // reference and keeps the frame's fine detail. If the filter fails, matched is left as it
      // was.
      for (int32_t x = 0; x < w; ++x) m[x] = imgClampU8(m[x] + o[x]);
    }
  }
  imgMemRelease(mem, d);
  return rc;
}

int32_t altBrightChromaAt(int32_t x, int32_t a, int32_t r) {
  int32_t g = r;
  // The two tests hold the gain g / a between 1/4 and 5/2; with a 100 and r 20, g becomes 25. The
  // caller must not pass a as 0, since it is the divisor.
  if (5 * a < 2 * g) g = (5 * a) >> 1;
  if (16 * a > 64 * g) g = (16 * a) >> 6;
  const int32_t c = x - 128;
  // Division truncates towards zero, so half the divisor is added on the positive side and
  // subtracted on the negative one, which keeps the rounding symmetric about 128. With a 100 and r
  // 50, x 148 gives 138 and x 108 gives 118.
  const int32_t v = x >= 128 ? 128 + (2 * g * c + a) / (2 * a) : 128 + (2 * g * c - a) / (2 * a);
  return imgClampU8(v);
}

int32_t altScaleBrightChroma(CvxMemHandle mem, PlanarImage* matched, const PlanarImage* bright,
                             const PlanarImage* ref) {
  const int32_t w = matched->width, h = matched->height;
  const int32_t pb = bright->pitch[0], pr = ref->pitch[0];
  uint8_t* a = imgMemAllocArray<uint8_t>(mem, int64_t(pb) * h);
  uint8_t* r = imgMemAllocArray<uint8_t>(mem, int64_t(pr) * h);
  int32_t rc = a != nullptr && r != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    // The box mean works in place, so it runs on copies and leaves the luma planes of both frames
    // intact. The copies keep each source's pitch.
    CvxMemCpy(a, bright->plane[0], size_t(int64_t(pb) * h));
    CvxMemCpy(r, ref->plane[0], size_t(int64_t(pr) * h));
    rc = fltBoxMeanU8(mem, a, w, h, pb, 3, FLT_BOX_MEAN);
  }
  if (rc == HDR_OK) rc = fltBoxMeanU8(mem, r, w, h, pr, 3, FLT_BOX_MEAN);
  if (rc == HDR_OK) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* ar = a + int64_t(y) * pb;
      const uint8_t* rr = r + int64_t(y) * pr;
      uint8_t* u = row(matched, 1, y);
      uint8_t* v = row(matched, 2, y);
      for (int32_t x = 0; x < w; ++x) {
        // Zero smoothed luma has no usable ratio and would divide by zero; the chroma there is
        // kept.
        if (ar[x] == 0) continue;
        u[x] = uint8_t(altBrightChromaAt(u[x], ar[x], rr[x]));
        v[x] = uint8_t(altBrightChromaAt(v[x], ar[x], rr[x]));
      }
    }
  }
  imgMemRelease(mem, a);
  imgMemRelease(mem, r);
  return rc;
}

int32_t altHighlightMask(CvxMemHandle mem, const PlanarImage* dark, PlanarImage* mask) {
  const int32_t w = mask->width, h = mask->height, pitch = mask->pitch[0];
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = row(dark, 0, y);
    uint8_t* m = row(mask, 0, y);
    for (int32_t x = 0; x < w; ++x) m[x] = s[x] > kHighlightLuma ? 255 : 0;
  }
  uint8_t* tight = imgMemAllocArray<uint8_t>(mem, int64_t(w) * h);
  if (tight == nullptr) return HDR_ERR_NOMEM;
  // Size is judged on a closed copy, in which bright specks a few pixels apart join into one blob.
  // The mask itself keeps its original outline.
  for (int32_t y = 0; y < h; ++y) CvxMemCpy(tight + int64_t(y) * w, row(mask, 0, y), size_t(w));
  mskDilate(tight, w, w, h, kHighlightClose);
  mskErode(tight, w, w, h, kHighlightClose);
  Labeler lab{};
  int32_t rc = mskLabelerCreate(mem, &lab, 0, 0, w, h, w, h, kLabelCapacity);
  if (rc == HDR_OK) {
    const int32_t count = mskLabel(mem, &lab, tight, 8, 255, 1);
    // A negative count is an error code; it also keeps the loop below from running, so the cleanup
    // is reached normally.
    if (count < 0) rc = count == MSK_ERR_PARAM ? HDR_ERR_PARAM : HDR_ERR_NOMEM;
    for (int32_t k = 0; k < count; ++k) {
      const BlobRecord& b = lab.records[k];
      // Blobs larger than 6000 work pixels are taken out of the mask, which leaves the small
      // highlights.
      if (b.area <= kHighlightMaxArea) continue;
      for (int32_t y = b.minY; y <= b.maxY; ++y) {
        const uint16_t* l = lab.labelMap + int64_t(y) * w;
        uint8_t* m = row(mask, 0, y);
        for (int32_t x = b.minX; x <= b.maxX; ++x) {
          // Record k carries label k + 1 in the map. The label test spares other blobs whose
          // pixels lie inside the same bounding box.
          if (l[x] == k + 1) m[x] = 0;
        }
      }
    }
  }
  mskLabelerDestroy(mem, &lab);
  imgMemRelease(mem, tight);
  if (rc != HDR_OK) return rc;
  // Erosion then dilation by 1 drops isolated pixels. It must come before the wide growth, which
  // would turn each of them into a large patch.
  mskErode(mask->plane[0], pitch, w, h, 1);
  mskDilate(mask->plane[0], pitch, w, h, 1);
  mskDilate(mask->plane[0], pitch, w, h, kHighlightGrow);
  return HDR_OK;
}

AltToneLevels3 altToneLevels3(const uint32_t* hist, int32_t uMin, int32_t uMax, int64_t n,
                              int32_t blackPoint, int32_t whitePoint, int32_t gammaStrength) {
  AltToneLevels3 lv{};
  lv.med = fromTop(hist, uMin, uMax, n / 2, 0);
  // The white point sets how many samples may lie above hi: with a million samples, 0 allows 10000
  // and 100 allows 1000.
  lv.hi = fromTop(hist, uMin, uMax, n / (9 * int64_t(whitePoint) + 100), 0);
  int32_t lo = fromBottom(hist, uMin, uMax, n / (9 * int64_t(blackPoint) + 100), 0);
  float bias = 0.0f;
  if (blackPoint > 0) {
    // A darkening term proportional to the black point, corrected by where the shadows begin. With
    // blackPoint 50 it starts at -0.1; lo at uMin + 5 adds 0.18, lo at uMin + 20 adds -0.24. From
    // uMin + 8 to uMin + 16 nothing is added.
    bias = -0.002f * float(blackPoint);
    if (lo <= uMin + 7) {
      const float up = 0.06f * float(uMin + 8 - lo);
      bias += up < 0.3f ? up : 0.3f;
    } else if (lo > uMin + 16) {
      const float down = 0.06f * float(uMin + 16 - lo);
      bias += down > -0.5f ? down : -0.5f;
    }
  }
  const int32_t p1 = fromBottom(hist, uMin, uMax, n / 100, 0);
  // Keeps lo at most 8 levels below the one percent point: with p1 40, a lo of 20 becomes 32.
  if (lo < p1 - 7) lo = p1 - 8;
  int64_t b;
  if (blackPoint > 49) {
    b = int64_t(uMin) + (int64_t(blackPoint) - 50) / -5;
  } else {
    // Moves the black level from lo at blackPoint 0 to uMin at 50: uMin 4, lo 20 and blackPoint 25
    // give 600 / 50 = 12. Above 50 it goes below uMin, by 10 at 100.
    b = (int64_t(uMin) * blackPoint + int64_t(lo) * (50 - int64_t(blackPoint))) / 50;
  }
  // This cap and the floor of 256 for hi keep hi - b at 240 or more, so the divisions by that
  // range here and in altToneStage3 cannot meet zero.
  if (b > 16) b = 16;
  if (lv.hi < 256) lv.hi = 256;
  // NaN (a median below the black point) stays NaN: the curve is then the
  // identity.
  float g = logf(float(lv.med - b) / float(lv.hi - b)) / logf(0.45f);
  if (g < 0.8f) {
    g = 0.8f;
  } else if (g > 1.2f) {
    g = 1.2f;
  }
  lv.lo = lo;
  lv.black = b;
  lv.bias = bias;
  // gammaStrength is a percentage of the distance from 1, so 0 gives a gamma of 1 whatever the
  // histogram says.
  lv.gamma = 1.0f + (g + bias - 1.0f) * float(gammaStrength) * 0.01f;
  return lv;
}

void altContrastCurve(uint16_t curve[kAltToneSize], int32_t contrast) {
  static_assert(kAltToneSize == kAltCurveSize, "one S-curve for both drivers");
  altSCurve(curve, 0.005 * contrast);
}

void altToneCurve3(uint16_t curve[kAltToneSize], float gamma, int32_t gammaBias,
                   int32_t contrast) {
  uint16_t mid[kAltToneSize];
  uint16_t s[kAltToneSize];
  altGammaCurve(curve, 12, gamma);
  altMidToneCurve(mid, gammaBias);
  altContrastCurve(s, contrast);
  // Applies gamma first, then the mid-tone curve, then contrast. Each result indexes the next
  // table, so the curves must stay below kAltToneSize.
  for (int32_t i = 0; i < kAltToneSize; ++i) curve[i] = s[mid[curve[i]]];
}

int32_t altToneStage3(CvxMemHandle mem, AltEngine* e) {
  PlanarImage* img = e->fusedLuma;
  const int32_t w = img->width, h = img->height;
  const int64_t n = int64_t(w) * h;
  // A first pass finds the value range, because the samples are signed and the histogram is sized
  // to exactly that range.
  int32_t uMin = INT32_MAX, uMax = INT32_MIN;
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* s = row16(img, y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t u = (s[x] + 8) >> 4;
      uMin = u < uMin ? u : uMin;
      uMax = u > uMax ? u : uMax;
    }
  }
  uint32_t* hist = imgMemAllocZeroed<uint32_t>(mem, int64_t(uMax) - uMin + 1);
  uint16_t* curve = imgMemAllocArray<uint16_t>(mem, kAltToneSize);
  if (hist == nullptr || curve == nullptr) {
    imgMemRelease(mem, hist);
    imgMemRelease(mem, curve);
    return HDR_ERR_NOMEM;
  }
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* s = row16(img, y);
    for (int32_t x = 0; x < w; ++x) ++hist[((s[x] + 8) >> 4) - uMin];
  }
  const AltParams& p = e->params;
  const AltToneLevels3 lv =
      altToneLevels3(hist, uMin, uMax, n, p.blackPoint, p.whitePoint, p.gammaStrength);
  altToneCurve3(curve, lv.gamma, p.gammaBias, p.contrast);
  const int64_t lo16 = 16 * lv.black < 256 ? 16 * lv.black : 256;
  const int64_t range = 16 * int64_t(lv.hi) - lo16;
  for (int32_t y = 0; y < h; ++y) {
    int16_t* s = row16(img, y);
    for (int32_t x = 0; x < w; ++x) {
      // Maps black..hi linearly onto the table and clamps both ends. With black 16 and hi 256 the
      // range is 3840, so a sample of 2176 falls halfway. The product is taken in 64 bits.
      int64_t i = ((int64_t(s[x]) - lo16) * kToneMax) / range;
      i = i < 0 ? 0 : (i > kToneMax ? kToneMax : i);
      s[x] = int16_t(curve[i] >> 2);
    }
  }
  imgMemRelease(mem, hist);
  imgMemRelease(mem, curve);
  return HDR_OK;
}

void altStretchTable(uint16_t t[kAltStretchSize], int32_t lowCut, int32_t hiCut,
                     int32_t refTop) {
  for (int32_t x = 0; x < kAltStretchSize; ++x) t[x] = uint16_t(x);
  // Without a usable range the table stays the identity, which also avoids a division by zero.
  if (lowCut >= hiCut) return;
  for (int32_t x = 0; x < lowCut; ++x) t[x] = 0;
  // Maps lowCut..hiCut onto 0..refTop: with 40, 800 and 960, an input of 420 gives 380 x 960 / 760
  // = 480. The loop after it carries on from refTop to the top of the table.
  for (int32_t k = 0; k <= hiCut - lowCut; ++k) {
    t[lowCut + k] = uint16_t((k * refTop) / (hiCut - lowCut));
  }
  for (int32_t k = 1; k <= kStretchMax - hiCut; ++k) {
    t[hiCut + k] = uint16_t(refTop + (k * (kStretchMax - refTop)) / (kStretchMax - hiCut));
  }
}

int32_t altStretchStage3(CvxMemHandle, AltEngine* e) {
  PlanarImage* img = e->fusedLuma;
  const int32_t w = img->width, h = img->height;
  uint32_t hist[256] = {};
  for (int32_t y = 0; y < h; ++y) {
    const int16_t* s = row16(img, y);
    for (int32_t x = 0; x < w; ++x) ++hist[(s[x] >> 2) & 255];
  }
  // About one sample in 4096 may lie beyond a cut, so a few stray pixels do not set the range; 500
  // x 374 pixels give a limit of 45.
  const int64_t n = (int64_t(w) * h) >> 12;
  const int32_t low = fromBottom(hist, 0, 255, n, 0);
  const int32_t highF = fromTop(hist, 0, 255, n, 0);
  const int32_t highR = fromTop(e->histograms[e->refIndex], 0, 255, n, 0);
  const int32_t refTop = 4 * highR;
  // The lower of the two highlight levels is the cut, while the reference's level is its target. A
  // fused image darker at the top than the reference is lifted to it.
  const int32_t hiCut = 4 * (highR < highF ? highR : highF);
  uint16_t t[kAltStretchSize];
  altStretchTable(t, 4 * low, hiCut, refTop);
  for (int32_t y = 0; y < h; ++y) {
    int16_t* s = row16(img, y);
    // The mask keeps the index inside the table, which works only while kAltStretchSize is a power
    // of two.
    for (int32_t x = 0; x < w; ++x) s[x] = int16_t(t[s[x] & kStretchMax]);
  }
  return HDR_OK;
}

int32_t altDetailStage3(CvxMemHandle mem, AltEngine* e) {
  PlanarImage* img = e->fusedLuma;
  const int32_t w = img->width, h = img->height;
  const uint16_t* lin = e->linearLut10;
  uint16_t* q = imgMemAllocArray<uint16_t>(mem, int64_t(w) * h);
  int32_t rc = q != nullptr ? altDetailIndices(mem, img, lin, q) : HDR_ERR_NOMEM;
  uint16_t* gain = nullptr;
  if (rc == HDR_OK) {
    gain = imgMemAllocArray<uint16_t>(mem, kGainEntries);
    if (gain == nullptr) rc = HDR_ERR_NOMEM;
  }
  if (rc == HDR_OK) {
    tmBuildDetailGainLut(gain, e->params.strength, kUnityGain);
    for (int32_t y = 0; y < h; ++y) {
      const int16_t* s = row16(img, y);
      const uint16_t* d = q + int64_t(y) * w;
      uint8_t* o = row(e->fused, 0, y);
      for (int32_t x = 0; x < w; ++x) {
        // Each pixel's own index picks its gain, and the result leaves the 16-bit luma for the
        // 8-bit plane of fused.
        o[x] = altDetailLuma(s[x] & kStretchMax, gain[d[x]], lin, e->outputLut12);
      }
    }
  }
  imgMemRelease(mem, gain);
  imgMemRelease(mem, q);
  return rc;
}

AltBlend3 altNormalizeBlend3(int32_t a, int32_t r, int32_t b) {
  const int32_t s = a + r + b;
  // Rescales to a sum near 256 when r and b alone exceed 256; otherwise the weights pass
  // unchanged, whatever a is. 100, 200, 100 become 64, 128, 64.
  if (b + r > 256) {
    a = (s / 2 + 256 * a) / s;
    r = (s / 2 + 256 * r) / s;
    b = (s / 2 + 256 * b) / s;
    a = a > 255 ? 255 : a;
    r = r > 255 ? 255 : r;
    b = b > 255 ? 255 : b;
  }
  // An empty triple falls back to the reference, so the caller's division by the sum is defined.
  if (s == 0) r = 255;
  return {a, r, b};
}

void altBlendMapsLuma3(AltEngine* e) {
  const int32_t ia = e->darkIndex, ir = e->refIndex, ib = e->brightIndex;
  PlanarImage* fused = e->fused;
  const int32_t w = fused->width, h = fused->height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* ma = row(e->blendMasks[ia], 0, y);
    uint8_t* mr = row(e->blendMasks[ir], 0, y);
    uint8_t* mb = row(e->blendMasks[ib], 0, y);
    const uint8_t* ya = row(e->thumbnails[ia], 0, y);
    const uint8_t* yr = row(e->thumbnails[ir], 0, y);
    const uint8_t* yb = row(e->thumbnails[ib], 0, y);
    const uint8_t* ca = row(e->corrections[ia], 0, y);
    const uint8_t* cr = row(e->corrections[ir], 0, y);
    const uint8_t* cb = row(e->corrections[ib], 0, y);
    uint8_t* f = row(fused, 0, y);
    for (int32_t x = 0; x < w; ++x) {
      const AltBlend3 m = altNormalizeBlend3(ma[x], mr[x], mb[x]);
      // The normalised weights are stored back, so later users of the masks see the same shares
      // that made the fused luma.
      ma[x] = uint8_t(m.a);
      mr[x] = uint8_t(m.r);
      mb[x] = uint8_t(m.b);
      const int32_t s = m.a + m.r + m.b;
      // The corrections are centred on 128, hence the subtraction. Each frame's corrected luma is
      // weighted, and s / 2 rounds the quotient.
      const int32_t v = (m.a * (ya[x] + ca[x] - 128) + m.r * (yr[x] + cr[x] - 128) +
                         m.b * (yb[x] + cb[x] - 128) + s / 2) /
                        s;
      f[x] = imgClampU8(v);
    }
  }
}

ImgRect altCommonRect(const int32_t* const gridX[], const int32_t* const gridY[], int32_t n,
                      int32_t cols, int32_t rows, int32_t W, int32_t H) {
  // Starting at 0 means that a grid can only shrink the rectangle: a negative offset on the left
  // or a positive one on the right changes nothing.
  int32_t left = 0, right = 0, top = 0, bottom = 0;
  for (int32_t f = 0; f < n; ++f) {
    for (int32_t j = 0; j < rows; ++j) {
      const int32_t first = gridX[f][int64_t(j) * cols];
      const int32_t last = gridX[f][int64_t(j) * cols + cols - 1];
      left = first > left ? first : left;
      right = last < right ? last : right;
    }
    for (int32_t i = 0; i < cols; ++i) {
      const int32_t first = gridY[f][i];
      const int32_t last = gridY[f][int64_t(rows - 1) * cols + i];
      top = first > top ? first : top;
      bottom = last < bottom ? last : bottom;
    }
  }
  const int64_t r = int64_t(W) + right, b = int64_t(H) + bottom;
  ImgRect rect;
  // Left and top round up to even and right and bottom round down, so the rectangle stays inside
  // the common area and on whole NV21 chroma pairs. Left 3 becomes 4, and W 4000 with right -5
  // becomes 3994.
  rect.left = int32_t((int64_t(left) + 1) & ~int64_t(1));
  rect.top = int32_t((int64_t(top) + 1) & ~int64_t(1));
  rect.right = int32_t(r & ~int64_t(1));
  rect.bottom = int32_t(b & ~int64_t(1));
  return rect;
}

void altReleaseCallBuffers(CvxMemHandle mem, AltEngine* e) {
  for (int32_t i = 0; i < 3; ++i) {
    imgDestroy(&e->thumbnails[i], mem);
    imgDestroy(&e->matched[i], mem);
    imgMemRelease(mem, e->histograms[i]);
    imgMemRelease(mem, e->blockMaps[i]);
    imgMemRelease(mem, e->pointsX[i]);
    // pointsY, like gridY below, is only cleared and gets no release of its own; giving either one
    // a separate block would need a release here.
    e->pointsY[i] = nullptr;
    imgMemRelease(mem, e->pointFlags[i]);
    imgMemRelease(mem, e->gridX[i]);
    e->gridY[i] = nullptr;
    imgDestroy(&e->weights[i], mem);
    imgDestroy(&e->blendMasks[i], mem);
    imgDestroy(&e->corrections[i], mem);
  }
  imgMemRelease(mem, e->brightLuts[0]);
  imgMemRelease(mem, e->brightLuts[1]);
  for (PlanarImage** img :
       {&e->highlightMask, &e->darkUseMask, &e->darkGhostMask, &e->brightUseMask,
        &e->brightGhostMask, &e->ghostMask, &e->darkUseSoft, &e->ghostSoft, &e->brightUseSoft,
        &e->darkDiffMap, &e->brightDiffMap, &e->fused, &e->fusedLuma, &e->pairMaskA,
        &e->pairMaskB, &e->warped[0], &e->warped[1]}) {
    imgDestroy(img, mem);
  }
  imgMemRelease(mem, e->coeffA);
  imgMemRelease(mem, e->coeffB);
  imgMemRelease(mem, e->saturationLut);
}

void altJoinWarp(CvxMemHandle mem, AltEngine* e) {
  if (e->warpThread != 0) {
    // The thread must have ended before its slopes and record are freed, and before the caller
    // frees the grids and warped images it works on.
    thrJoin(e->warpThread, 0);
    thrRelease(e->warpThread);
    e->warpThread = 0;
  }
  // slopeXA is the start of the one block that holds the slope tables, so this single release
  // covers them.
  if (e->warpTask != nullptr) imgMemRelease(mem, e->warpTask->slopeXA);
  imgMemRelease(mem, e->warpTask);
}

void altBeginCall(AltEngine* e, PlanarImage frames[], int32_t count, PlanarImage* out,
                  const AltParams* params, ProgressCallback cb, int32_t scaleSide) {
  e->params = *params;
  e->frames = frames;
  e->frameCount = count;
  e->callback = cb;
  const int32_t W = frames[0].width, H = frames[0].height;
  // When the output has another size, the result is built in frame 0, which overwrites that input;
  // altDeliverOutput then writes it to out.
  e->target = out->width == W && out->height == H ? out : &frames[0];
  altSetGeometry(e, W, H, altCallGeometry(W, H, scaleSide));
}

int32_t altCropToCommon(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altStageEnter(e, kAltStageCropRescale);
  // warped[0] serves as scratch for the copy, because the rescale reads one image and writes
  // another. The warp must be joined and its result used up before this point.
  if (rc == HDR_OK) rc = imgCopy(e->warped[0], e->target);
  if (rc == HDR_OK) rc = altStages.cropRescale(mem, e->warped[0], e->target, &e->commonRect);
  return rc;
}

int32_t altDeliverOutput(CvxMemHandle mem, AltEngine* e, PlanarImage* out) {
  if (e->target == out) return HDR_OK;
  const int32_t rc = altStageEnter(e, kAltStageOutput);
  return rc != HDR_OK ? rc : altWriteOutputPair(mem, e->target, out);
}

int32_t altStartWarp(CvxMemHandle mem, AltEngine* e, int32_t others) {
  const PlanarImage* f0 = &e->frames[0];
  for (int32_t k = 0; k < others; ++k) {
    const int32_t rc = imgCreate(&e->warped[k], f0->width, f0->height, IMG_FMT_NV21, mem);
    if (rc != HDR_OK) return rc;
  }
  const int64_t nodes = int64_t(e->gridCols) * e->gridRows;
  MeshWarpTask* t = imgMemAllocZeroed<MeshWarpTask>(mem, 1);
  // The record is stored before the null check and the later steps, so altJoinWarp can free it
  // after a failure further down.
  e->warpTask = t;
  if (t == nullptr) return HDR_ERR_NOMEM;
  // One block holds an X and a Y table per warped frame, each of one entry per node. With 252
  // nodes and two frames that is 1008 entries, the second frame's tables starting at 504 and 756.
  int32_t* slopes = imgMemAllocArray<int32_t>(mem, 2 * others * nodes);
  if (slopes == nullptr) return HDR_ERR_NOMEM;
  const int32_t a = e->darkIndex;
  t->srcA = &e->frames[a];
  t->dstA = e->warped[0];
  t->gridXA = e->gridX[a];
  t->gridYA = e->gridY[a];
  t->slopeXA = slopes;
  t->slopeYA = slopes + nodes;
  if (others == 2) {
    const int32_t b = e->brightIndex;
    t->srcB = &e->frames[b];
    t->dstB = e->warped[1];
    t->gridXB = e->gridX[b];
    t->gridYB = e->gridY[b];
    t->slopeXB = slopes + 2 * nodes;
    t->slopeYB = slopes + 3 * nodes;
  }
  t->cell = e->gridCell;
  t->shift = e->gridShift;
  t->cols = e->gridCols;
  t->rows = e->gridRows;
  const int32_t rc = altStageEnter(e, kAltStageWarpStart);
  if (rc != HDR_OK) return rc;
  // Started last, once the record is complete. The thread function depends on the number of
  // frames, since the B fields are left zero for a single one.
  e->warpThread = altStages.startThread(others == 2 ? altMeshWarpTask : altMeshWarpTaskPair, t);
  return e->warpThread != 0 ? HDR_OK : HDR_ERR_THREAD;
}

int32_t altPadTransferMaps(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altStageEnter(e, kAltStageBorders);
  // The size is taken before the padding calls, which receive the correction images by address;
  // the coefficient tables are still in the unpadded size.
  const int32_t w = e->corrections[0]->width;
  const int32_t h = e->corrections[0]->height;
  for (int32_t i = 0; i < e->frameCount && rc == HDR_OK; ++i) {
    rc = altPadBorder1(mem, &e->blendMasks[i]);
  }
  for (int32_t i = 0; i < e->frameCount && rc == HDR_OK; ++i) {
    rc = altPadBorder1Yuv(mem, &e->corrections[i]);
  }
  if (rc == HDR_OK) rc = altPadBorderU16(mem, reinterpret_cast<uint16_t**>(&e->coeffA), w, h);
  if (rc == HDR_OK) rc = altPadBorderU16(mem, reinterpret_cast<uint16_t**>(&e->coeffB), w, h);
  return rc;
}

// The detector's many small blocks stay out of the engine's pool.
int32_t altDetectFacesTriple(CvxMemHandle mem, AltEngine* e) {
  int32_t rc = altStageEnter(e, kAltStageFaces);
  if (rc != HDR_OK) return rc;
  const PlanarImage* ref = e->thumbnails[e->refIndex];
  PlanarImage* image = nullptr;
  rc = imgCreate(&image, ref->width, ref->height, IMG_FMT_NV21, mem);
  if (rc != HDR_OK) return rc;
  altYuv444ToNv21(ref, image->plane[0], &image->plane[1]);
  void* block = imgMemAlloc(mem, kFaceBlockBytes);
  FaceRect* rects = imgMemAllocZeroed<FaceRect>(mem, kAltMaxFaces);
  int32_t* codes = imgMemAllocZeroed<int32_t>(mem, kAltMaxFaces);
  // A null manager would be the C heap: refused like a missing block.
  CvxMemHandle own = block != nullptr ? CvxMemMgrCreate(block, size_t(kFaceBlockBytes)) : nullptr;
  if (own == nullptr || rects == nullptr || codes == nullptr) rc = HDR_ERR_NOMEM;
  if (rc == HDR_OK) {
    // The detector fills these temporary arrays, which are freed below; only the number of faces
    // reaches the engine.
    FaceDetectResult found{rects, 0, codes};
    FaceDetector* detector = nullptr;
    // A detector that does not start is no error: the count stays 0 and the call goes on as if
    // there were no faces.
    if (altFaceServices.detectorInit(own, &detector, kAltFaceOrientMode, kAltFaceDetectScale,
                                     kAltMaxFaces) == FD_OK) {
      altFaceServices.detect(own, detector, image, &found, nullptr, 0, 0, 0);
      altFaceServices.detectorUninit(own, detector);
    }
    // The reported count is limited to 0..kAltMaxFaces, the capacity of the array.
    e->faceCount = found.count < 0 ? 0 : (found.count > kAltMaxFaces ? kAltMaxFaces : found.count);
  }
  imgDestroy(&image, mem);
  // The manager lives inside block, so it is destroyed before the block is released.
  if (own != nullptr) CvxMemMgrDestroy(own);
  imgMemRelease(mem, block);
  imgMemRelease(mem, rects);
  imgMemRelease(mem, codes);
  return rc;
}

int32_t altCreateTracker(CvxMemHandle mem, AltEngine* e) {
  // An earlier tracker is destroyed first, as its pointer is overwritten below.
  alnTrackerDestroy(mem, e->tracker);
  const int32_t r = e->refIndex;
  const PlanarImage* ref = e->thumbnails[r];
  const bool wide = ref->width >= ref->height;
  // The longer side gets five cells and the shorter four; at five points per cell that asks for up
  // to 100 points, written to the reference's own point arrays.
  e->tracker = altStages.trackerCreate(mem, ref, wide ? 5 : 4, wide ? 4 : 5, kTrackerPerCell,
                                       kAltPointCapacity, e->pointsX[r], e->pointsY[r]);
  if (e->tracker == nullptr) return HDR_ERR_NOMEM;
  e->pointCount = e->tracker->pointCount;
  return HDR_OK;
}
