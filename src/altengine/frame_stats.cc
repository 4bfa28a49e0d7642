// frame_stats.cc: histogram, block map, mean and ratio of a work image, and
// the block plane of a mask.
#include "altengine/frame_stats.h"

#include <string.h>

#include "altengine/ghost_masks.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t absDiff128(int32_t v) { return v < 128 ? 128 - v : v - 128; }

// The shared statistics; ratio is null for the two-frame path.
void altMeasure(const PlanarImage* img, uint16_t* map, int32_t mapW, int32_t mapH,
                uint32_t hist[256], double* mean, double* ratio, bool wantMean,
                const uint16_t lut[256], int32_t scale, int32_t cell) {
  if (img == nullptr || map == nullptr || hist == nullptr || lut == nullptr) return;
  if (img->format != IMG_FMT_YUV444P || img->width < 1 || img->height < 1) return;
  if (scale < 1 || cell / scale < 1) return;
  const int32_t w = img->width;
  const int32_t h = img->height;
  const int32_t b = cell / scale;
  const int32_t cols0 = w / b;
  const int32_t rows0 = h / b;
  const int32_t mapCols = mapW < 0 ? 0 : mapW;
  const int32_t mapRows = mapH < 0 ? 0 : mapH;
  // Whole blocks that have a map cell; a smaller map drops the others.
  const int32_t blockCols = cols0 < mapCols ? cols0 : mapCols;

  memset(hist, 0, 256 * sizeof(uint32_t));
  memset(map, 0, size_t(int64_t(mapCols) * mapRows) * sizeof(uint16_t));

  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* ys = img->plane[0] + int64_t(y) * img->pitch[0];
    const uint8_t* us = img->plane[1] + int64_t(y) * img->pitch[1];
    const uint8_t* vs = img->plane[2] + int64_t(y) * img->pitch[2];
    const int32_t j = y / b;
    uint16_t* mrow = j < mapRows ? map + int64_t(j) * mapCols : nullptr;
    const int32_t blockEnd = mrow != nullptr ? blockCols * b : 0;
    for (int32_t x = 0; x < blockEnd; ++x) {
      ++hist[ys[x]];
      const int32_t chroma = (absDiff128(us[x]) + absDiff128(vs[x]) + 1) >> 1;
      mrow[x / b] = uint16_t(mrow[x / b] + ys[x] + chroma);
    }
    // The last whole block's running sum, again on every row, so that the
    // partial column ends with that block's full sum.
    if (mrow != nullptr && cols0 >= 1 && cols0 < mapCols) mrow[cols0] = mrow[cols0 - 1];
    for (int32_t x = blockEnd; x < w; ++x) ++hist[ys[x]];
  }

  // Block means, rounded half up; the sums are read as signed 16-bit values
  // and the division truncates toward zero.
  const int32_t area = b * b;
  const int64_t cells = int64_t(mapCols) * mapRows;
  for (int64_t i = 0; i < cells; ++i) {
    map[i] = uint16_t((int32_t(int16_t(map[i])) + area / 2) / area);
  }
  if (rows0 < mapRows && mapCols >= 1 && mapRows >= 2) {
    memcpy(map + int64_t(mapRows - 1) * mapCols, map + int64_t(mapRows - 2) * mapCols,
           size_t(mapCols) * sizeof(uint16_t));
  }

  if (!wantMean) return;
  // 64-bit products: 4095 x a million pixels passes 2^31.
  double sum = 0.0;
  for (int32_t k = 0; k < 256; ++k) sum += double(uint64_t(hist[k]) * lut[k]);
  const double m = sum / (double(w) * double(h));
  *mean = m;
  if (ratio != nullptr) {
    double r = m == 0.0 ? kAltRatioMax : kAltRatioNumerator / m;
    if (r > kAltRatioMax) r = kAltRatioMax;
    *ratio = r;
  }
}

}  // namespace

void altBlockStats(const PlanarImage* img, uint16_t* map, int32_t mapW, int32_t mapH,
                   uint32_t hist[256], double* mean, double* ratio, const uint16_t lut[256],
                   int32_t scale, int32_t cell) {
  const bool wantMean = mean != nullptr && ratio != nullptr;
  altMeasure(img, map, mapW, mapH, hist, mean, ratio, wantMean, lut, scale, cell);
}

void altFrameStatsPair(const PlanarImage* img, uint16_t* map, int32_t mapW, int32_t mapH,
                       uint32_t hist[256], double* mean, const uint16_t lut[256], int32_t scale,
                       int32_t cell) {
  altMeasure(img, map, mapW, mapH, hist, mean, nullptr, mean != nullptr, lut, scale, cell);
}

void altMaskToBlocksPair(const PlanarImage* mask, uint8_t* blocks, int32_t bw, int32_t bh) {
  altMaskToBlocks(mask, blocks, bw, bh, 4);
}
