// histogram_lut.cc: histogram and table mapping of 8-bit planes.
#include "image/histogram_lut.h"

#include <string.h>

// Counts into four sub-histograms so that runs of equal samples do not wait
// on one counter, then sums them.
int32_t imgHistogram(uint32_t hist[256], const uint8_t* plane, int32_t width, int32_t height,
                     int32_t pitch) {
  if (hist == nullptr) return HDR_ERR_PARAM;
  memset(hist, 0, 256 * sizeof(uint32_t));
  if (width <= 0 || height <= 0) return HDR_OK;
  // A pitch below the width would run the last row past the plane.
  if (plane == nullptr || pitch < width) return HDR_ERR_PARAM;
  uint32_t part[4][256];
  memset(part, 0, sizeof(part));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = plane + int64_t(y) * pitch;
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
      part[0][row[x]]++;
      part[1][row[x + 1]]++;
      part[2][row[x + 2]]++;
      part[3][row[x + 3]]++;
    }
    for (; x < width; ++x) part[0][row[x]]++;
  }
  for (int32_t v = 0; v < 256; ++v) hist[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  return HDR_OK;
}

// In place, row by row; padding between width and pitch is left alone.
int32_t imgApplyLut(PlanarImage* img, const uint8_t lut[256]) {
  if (img == nullptr || lut == nullptr) return HDR_ERR_PARAM;
  if (img->width <= 0 || img->height <= 0) return IMG_LUT_APPLIED;
  if (img->plane[0] == nullptr || img->pitch[0] < img->width) return HDR_ERR_PARAM;
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + int64_t(y) * img->pitch[0];
    for (int32_t x = 0; x < img->width; ++x) row[x] = lut[row[x]];
  }
  return IMG_LUT_APPLIED;
}

int32_t imgBinFromTop(const uint32_t* hist, int32_t bins, int64_t bound, int32_t none) {
  int64_t sum = 0;
  for (int32_t i = bins - 1; i >= 0; --i) {
    sum += hist[i];
    if (sum > bound) return i;
  }
  return none;
}

int32_t imgBinFromBottom(const uint32_t* hist, int32_t bins, int64_t bound, int32_t none) {
  int64_t sum = 0;
  for (int32_t i = 0; i < bins; ++i) {
    sum += hist[i];
    if (sum > bound) return i;
  }
  return none;
}
