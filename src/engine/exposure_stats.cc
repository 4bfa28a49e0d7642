// exposure_stats.cc: histograms and the measures derived from them.
#include "engine/exposure_stats.h"

#include <stddef.h>
#include <string.h>

#include "image/alloc.h"
#include "image/histogram_lut.h"

namespace {

// Counts luma samples into 256 bins and derives percentile bins and dark and bright shares from
// such a table. The three histogram functions check their image first, then pass a counting lambda
// to one helper that owns the work table and fills the caller's table only on success. The two
// measures read a finished table and take from the image only its size, so table and image must
// belong together for the results to mean anything.
constexpr int kBins = 256;

// Runs count(work) on a zeroed 256-bin work table from mem and copies the
// table to hist. 4 when the table cannot be had (hist untouched).
template <typename Count>
int32_t countIntoHistogram(CvxMemHandle mem, uint32_t hist[256], Count count) {
  // Zeroing matters twice: the counters only increment, and a lambda that returns at once for an
  // uncounted format must leave zeros to copy.
  uint32_t* work = imgMemAllocZeroed<uint32_t>(mem, kBins);
  if (work == nullptr) return HDR_ERR_NOMEM;
  count(work);
  memcpy(hist, work, kBins * sizeof(uint32_t));
  imgMemRelease(mem, work);
  return HDR_OK;
}

// Counts the luma bytes 0, 2, 4, ... of width pixels of packed 4:2:2 rows.
void countPackedLuma(uint32_t* work, const uint8_t* plane, ptrdiff_t pitch, int32_t width,
                     int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = plane + ptrdiff_t(y) * pitch;
    for (int32_t x = 0; x < width; ++x) ++work[row[2 * ptrdiff_t(x)]];
  }
}

// In the planar and semi-planar formats here plane 0 holds one luma byte per pixel, so a single
// counting loop serves them; YUYV is counted separately because chroma sits between its luma
// bytes.
bool countsPlaneZero(uint32_t format) {
  switch (format) {
    case IMG_FMT_YUV420P:
    case IMG_FMT_YUV422P:
    case IMG_FMT_YUV444P:
    case IMG_FMT_GRAY8:
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
    case IMG_FMT_YUYV: return true;
    default: return false;
  }
}

bool hasSixteenBitSamples(uint32_t format) {
  const uint32_t family = format >> 8;
  return family == 0xC || family == 0xD || family == 0xE;
}

// True when plane i is there and its rows, pitch[i] apart, each hold rowBytes:
// a shorter or negative pitch would read past the plane's last row.
bool planeRowsCovered(const PlanarImage* img, int i, int64_t rowBytes) {
  return img->plane[i] != nullptr && img->pitch[i] >= rowBytes;
}

}  // namespace

int32_t hdrLumaHistogram(CvxMemHandle mem, const PlanarImage* img, uint32_t hist[256]) {
  if (img == nullptr || hist == nullptr) return HDR_ERR_PARAM;
  // Plane and pitch are checked only for images that will be read. An uncounted format or an empty
  // size therefore succeeds with zeros even when its plane is null.
  const bool counted = countsPlaneZero(img->format) && img->width > 0 && img->height > 0;
  const int64_t rowBytes = int64_t(img->width) * (img->format == IMG_FMT_YUYV ? 2 : 1);
  if (counted && !planeRowsCovered(img, 0, rowBytes)) return HDR_ERR_PARAM;
  return countIntoHistogram(mem, hist, [&](uint32_t* work) {
    if (!counted) return;
    if (img->format == IMG_FMT_YUYV) {
      countPackedLuma(work, img->plane[0], img->pitch[0], img->width, img->height);
    } else {
      imgHistogram(work, img->plane[0], img->width, img->height, img->pitch[0]);
    }
  });
}

int32_t hdrLumaHistogram16(CvxMemHandle mem, const PlanarImage* img, uint32_t hist[256],
                           int32_t bits) {
  if (img == nullptr || hist == nullptr) return HDR_ERR_PARAM;
  const bool counted = hasSixteenBitSamples(img->format) && img->width > 0 && img->height > 0;
  if (counted && !planeRowsCovered(img, 0, 2 * int64_t(img->width))) return HDR_ERR_PARAM;
  // 10-bit samples shift by 2, so 1023 lands in bin 255. The limits keep the shift from going
  // negative or reaching the width of the 32-bit operand.
  const int shift = bits < 8 ? 0 : (bits > 24 ? 16 : bits - 8);
  return countIntoHistogram(mem, hist, [&](uint32_t* work) {
    if (!counted) return;
    for (int32_t y = 0; y < img->height; ++y) {
      const uint8_t* row = img->plane[0] + ptrdiff_t(y) * img->pitch[0];
      for (int32_t x = 0; x < img->width; ++x) {
        uint16_t v;
        // The copy avoids a misaligned read, since neither the plane address nor the pitch has to
        // be even.
        memcpy(&v, row + 2 * ptrdiff_t(x), sizeof v);
        const uint32_t bin = uint32_t(v) >> shift;
        // Samples wider than bits says would index past the table: with bits 10, 4095 >> 2 is 1023
        // and counts in bin 255.
        ++work[bin > 255 ? 255 : bin];
      }
    }
  });
}

int32_t hdrLumaHistogramSplit10(CvxMemHandle mem, const PlanarImage* img, uint32_t hist[256]) {
  if (img == nullptr || hist == nullptr) return HDR_ERR_PARAM;
  const bool counted = img->format == IMG_FMT_YUV444P && img->width > 0 && img->height > 0;
  if (counted && (!planeRowsCovered(img, 0, img->width) || !planeRowsCovered(img, 1, img->width))) {
    return HDR_ERR_PARAM;
  }
  return countIntoHistogram(mem, hist, [&](uint32_t* work) {
    if (!counted) return;
    for (int32_t y = 0; y < img->height; ++y) {
      const uint8_t* high = img->plane[0] + ptrdiff_t(y) * img->pitch[0];
      const uint8_t* low = img->plane[1] + ptrdiff_t(y) * img->pitch[1];
      // High 2 and low 200 stand for 712; (2 << 6) + 50 = 178 equals 712 >> 2. The mask limits the
      // sum to 255, so no clamp is needed.
      for (int32_t x = 0; x < img->width; ++x) ++work[((high[x] & 3) << 6) + (low[x] >> 2)];
    }
  });
}

int32_t hdrHistogramPercentiles(const PlanarImage* img, const uint32_t hist[256], int32_t* highBin,
                                int32_t* lowBin) {
  if (img == nullptr || hist == nullptr || highBin == nullptr || lowBin == nullptr) {
    return HDR_ERR_PARAM;
  }
  // A 640 x 480 image gives t = 75, so a bin is chosen once 76 pixels have been passed. Below 4096
  // pixels t is 0 and the first non-empty bin wins.
  const int64_t t = int64_t(img->width) * img->height / 4096;
  int32_t low = 0;
  int64_t run = 0;
  for (int v = 0; v < kBins; ++v) {
    run += hist[v];
    if (run > t) {
      low = v;
      break;
    }
  }
  int32_t high = 0;
  run = 0;
  for (int v = kBins - 1; v >= 0; --v) {
    run += hist[v];
    if (run > t) {
      high = v;
      break;
    }
  }
  *lowBin = low;
  *highBin = high;
  return HDR_OK;
}

int32_t hdrDarkBrightPercent(const PlanarImage* img, const uint32_t hist[256],
                             int32_t* brightPercent, int32_t* darkPercent) {
  if (img == nullptr || hist == nullptr || brightPercent == nullptr || darkPercent == nullptr) {
    return HDR_ERR_PARAM;
  }
  int64_t n = int64_t(img->width) * img->height;
  // Keeps the divisions below defined for an empty image.
  if (n <= 0) n = 1;
  int64_t dark = 0;
  int64_t bright = 0;
  for (int v = 0; v < 32; ++v) dark += hist[v];
  for (int v = 192; v < kBins; ++v) bright += hist[v];
  // At most 100 x 256 x (2^32 - 1): far inside 64 bits.
  const int64_t darkShare = 100 * dark / n;
  // For 307200 pixels with 46000 bright ones this is 4600000 / 307200, truncated to 14. Counts
  // from a larger image can push a share above 100, which is why the results are capped before
  // narrowing.
  const int64_t brightShare = 100 * bright / n;
  *darkPercent = int32_t(darkShare > INT32_MAX ? INT32_MAX : darkShare);
  *brightPercent = int32_t(brightShare > INT32_MAX ? INT32_MAX : brightShare);
  return HDR_OK;
}
