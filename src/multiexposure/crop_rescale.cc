// crop_rescale.cc: crop of the valid part of a fused frame and its
// enlargement back to full size.
#include "multiexposure/crop_rescale.h"

#include "image/alloc.h"
#include "image/copy.h"
#include "image/filter_guided.h"
#include "image/numeric.h"
#include "image/resize_bicubic.h"

namespace {

// Smallest side the bicubic resize accepts.
constexpr int32_t kMinCropSide = 5;

static_assert(kHdrCropBands <= kFltGuidedBands, "the band runner starts at most its own count");

inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }

// Interleaved pairs of one NV row: the pair at even x takes the source pair
// at pairOf(x); an odd width's lone last byte takes that pair's first byte.
template <typename PairOf>
inline void hdrCropPairRow(const uint8_t* s, uint8_t* d, int32_t W, PairOf pairOf) {
  // Steps by two bytes, so pairOf is only asked about even columns. With W = 5 the loop fills
  // bytes 0 to 3 and byte 4 is written alone below, which keeps the write inside the row.
  int32_t x = 0;
  for (; x + 1 < W; x += 2) {
    const int32_t b = pairOf(x);
    d[x] = s[b];
    d[x + 1] = s[b + 1];
  }
  if (x < W) d[x] = s[pairOf(x)];
}

// The outcome travels back in the band record, because the thread itself returns null whether or
// not the task succeeded.
void* hdrCropChromaThread(void* arg) {
  HdrCropChromaBand* band = static_cast<HdrCropChromaBand*>(arg);
  band->result = hdrCropChromaTask(band);
  return nullptr;
}

}  // namespace

void hdrCropMap(int32_t* map, int32_t n, int32_t lo, int32_t hi) {
  if (map == nullptr || n < 1) return;
  // A single index would make the denominator below zero.
  if (n == 1) {
    map[0] = 0;
    return;
  }
  const float denom = float(n - 1);
  const int64_t span = int64_t(hi) - 1 - lo;
  for (int32_t i = 0; i < n; ++i) {
    // The ends land exactly on lo and hi - 1. With n = 8, lo = 2 and hi = 6 the span is 3: i = 3
    // gives 2 + 9 / 7 = 3.28, so 3, and i = 7 gives 2 + 3 = 5.
    const float q = float(int64_t(i) * span) / denom;
    map[i] = imgTruncToRange(double(float(lo) + q), 0, n - 1);
  }
}

int32_t hdrCropChromaTask(HdrCropChromaBand* band) {
  if (band == nullptr || band->src == nullptr || band->dst == nullptr) return HDR_ERR_PARAM;
  const PlanarImage* src = band->src;
  PlanarImage* dst = band->dst;
  const int32_t W = dst->width;
  const int32_t H = dst->height;
  const int32_t* x0 = band->colMap;
  const int32_t* y0 = band->rowMap;
  // The last whole pair of a row, and the last chroma row of a 4:2:0 plane.
  const int32_t lastPair = (W - 2) & ~1;
  const int32_t lastHalfRow = H / 2 - 1;
  switch (src->format) {
    case IMG_FMT_NV16:
      for (int32_t y = band->firstRow; y < band->endRow; ++y) {
        const uint8_t* s = src->plane[1] + int64_t(y0[y]) * src->pitch[1];
        uint8_t* d = dst->plane[1] + int64_t(y) * dst->pitch[1];
        // Clearing the low bit keeps the two chroma bytes in order: x0[x] = 5 reads bytes 4 and 5,
        // never 5 and 6.
        hdrCropPairRow(s, d, W, [&](int32_t x) { return minI(x0[x] & ~1, lastPair); });
      }
      return HDR_OK;
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
      // Bands start at multiples of 4, so y stays even and no two bands write the same chroma row.
      // An odd H leaves its last row without a chroma row.
      for (int32_t y = band->firstRow; y < band->endRow && y + 1 < H; y += 2) {
        const int32_t sr = minI(y0[y + 1] / 2, lastHalfRow);
        const uint8_t* s = src->plane[1] + int64_t(sr) * src->pitch[1];
        uint8_t* d = dst->plane[1] + int64_t(y / 2) * dst->pitch[1];
        // Here an odd column rounds up to the next pair, so the limit matters: with W = 8, x0[x] =
        // 7 gives 8, past the row, and is held at 6.
        hdrCropPairRow(s, d, W, [&](int32_t x) { return minI((x0[x] + 1) & ~1, lastPair); });
      }
      return HDR_OK;
    case IMG_FMT_YUV420P: {
      const int32_t lastSample = W / 2 - 1;
      for (int32_t y = band->firstRow; y < band->endRow && y + 1 < H; y += 2) {
        const int32_t sr = minI(y0[y + 1] / 2, lastHalfRow);
        for (int p = 1; p <= 2; ++p) {
          const uint8_t* s = src->plane[p] + int64_t(sr) * src->pitch[p];
          uint8_t* d = dst->plane[p] + int64_t(y / 2) * dst->pitch[p];
          for (int32_t x = 0; x + 1 < W; x += 2) d[x / 2] = s[minI(x0[x] / 2, lastSample)];
        }
      }
      return HDR_OK;
    }
    case IMG_FMT_YUYV:
      return HDR_OK;
    default:
      return HDR_ERR_FORMAT;
  }
}

int32_t hdrCropChroma(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst, ImgRect* rect) {
  if (src == nullptr || dst == nullptr || rect == nullptr || src == dst) return HDR_ERR_PARAM;
  if (src->format != dst->format || src->width != dst->width || src->height != dst->height ||
      dst->width < 1 || dst->height < 1) {
    return HDR_ERR_PARAM;
  }
  const int32_t W = dst->width;
  const int32_t H = dst->height;
  // Works on a copy, so the caller's rectangle changes only once its final form is known; it then
  // stays changed even if a later step fails.
  ImgRect r = *rect;
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > W) r.right = W;
  if (r.bottom > H) r.bottom = H;
  bool whole = r.left == 0 && r.top == 0 && r.right == W && r.bottom == H;
  if (!whole) {
    const int64_t cw = int64_t(r.right) - r.left;
    const int64_t ch = int64_t(r.bottom) - r.top;
    // Cross-multiplied to compare the aspect ratios without division. In a 1920 x 1080 frame an
    // 1800 x 1000 crop is too wide: 1000 x 1920 / 1080 = 1777, cut to 1776. A 1600 x 1000 crop is
    // too tall and becomes 900 high. Left and top stay put, so the loss falls on the right or
    // bottom.
    if (cw * H > ch * W) {
      r.right = int32_t(r.left + ((ch * W / H) & ~int64_t(7)));
    } else {
      r.bottom = int32_t(r.top + ((cw * H / W) & ~int64_t(1)));
    }
    // Empty, or too small for the resize: the whole frame instead.
    whole = int64_t(r.right) - r.left < kMinCropSide || int64_t(r.bottom) - r.top < kMinCropSide;
  }
  if (whole) {
    *rect = ImgRect{0, 0, W, H};
    return imgCopy(dst, src);
  }
  *rect = r;

  int32_t* colMap = imgMemAllocArray<int32_t>(mem, W);
  int32_t* rowMap = imgMemAllocArray<int32_t>(mem, H);
  if (colMap == nullptr || rowMap == nullptr) {
    imgMemRelease(mem, colMap);
    imgMemRelease(mem, rowMap);
    return HDR_ERR_NOMEM;
  }
  hdrCropMap(colMap, W, r.left, r.right);
  hdrCropMap(rowMap, H, r.top, r.bottom);

  HdrCropChromaBand bands[kHdrCropBands];
  void* args[kHdrCropBands];
  for (int32_t i = 0; i < kHdrCropBands; ++i) {
    // Each end uses the formula of the next start, so the bands meet without gaps or overlap: H =
    // 1080 gives 0 to 132, 132 to 268 and so on, the last running to H. A small H leaves some
    // bands empty, and those simply succeed.
    const int32_t first = int32_t(int64_t(i) * H / kHdrCropBands) & ~3;
    const int32_t end =
        i + 1 == kHdrCropBands ? H : int32_t(int64_t(i + 1) * H / kHdrCropBands) & ~3;
    // A band whose thread does not start keeps this result.
    bands[i] = HdrCropChromaBand{src, dst, first, end, colMap, rowMap, HDR_ERR_THREAD};
    args[i] = &bands[i];
  }
  fltGuidedRunBands(hdrCropChromaThread, args, kHdrCropBands, kFltSkipBand);
  // The bands read both maps through plain pointers, so neither may be released before the runner
  // has returned.
  imgMemRelease(mem, colMap);
  imgMemRelease(mem, rowMap);
  for (const HdrCropChromaBand& b : bands) {
    // On a failure dst may already hold chroma rows from the bands that did run.
    if (b.result != HDR_OK) return b.result;
  }
  return HDR_OK;
}

int32_t hdrCropRescale(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst, ImgRect* rect) {
  const int32_t rc = hdrCropChroma(mem, src, dst, rect);
  if (rc != HDR_OK) return rc;
  // Must follow the chroma step, which has corrected rect by now, so luma and chroma come from the
  // same source area. It also runs after a whole-frame copy, with rect covering the full frame.
  return imgResizeBicubic(mem, src, dst, rect, 1);
}
