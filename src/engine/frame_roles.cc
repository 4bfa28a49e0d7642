// frame_roles.cc: exposure ratios, block statistics and frame roles.
#include "engine/frame_roles.h"

#include <stddef.h>
#include <string.h>

namespace {

// Ratio of a frame without a measurable mean.
constexpr double kUnmeasuredRatio = 32.0;
// Ratio 1 belongs to a linear mean of 880.64; darker frames go up to 16.
constexpr double kRatioMeanOne = 880.64;
constexpr double kMaxRatio = 16.0;

// Plane frameIndex of the block statistics, or null when there is none or
// blockCols x blockRows entries do not fit in a padded plane.
uint16_t* lumaStatisticPlane(const HdrEngine* engine, int32_t frameIndex) {
  if (engine->blockMaps == nullptr || frameIndex < 0 || frameIndex > 2) return nullptr;
  const int64_t planeCells = int64_t(engine->blockColsPadded) * engine->blockRowsPadded;
  const int64_t used = int64_t(engine->blockCols) * engine->blockRows;
  if (engine->blockCols <= 0 || engine->blockRows <= 0 || used > planeCells) return nullptr;
  return engine->blockMaps + frameIndex * planeCells;
}

// The block means of a grid of block sums of 16 samples: a last column
// beyond the whole blocks (cols > wholeCols) copies its left neighbour, each
// sum becomes (sum + 8) >> 4, and a last row beyond the whole blocks copies
// the row above. Rows are cols entries apart.
void finishBlockMeans(uint16_t* blocks, int32_t cols, int32_t rows, int32_t wholeCols,
                      int32_t wholeRows) {
  for (int32_t by = 0; by < rows; ++by) {
    uint16_t* row = blocks + ptrdiff_t(by) * cols;
    if (cols > wholeCols && cols >= 2) row[cols - 1] = row[cols - 2];
    for (int32_t bx = 0; bx < cols; ++bx) row[bx] = uint16_t((row[bx] + 8) >> 4);
  }
  if (rows > wholeRows && rows >= 2) {
    memcpy(blocks + ptrdiff_t(rows - 1) * cols, blocks + ptrdiff_t(rows - 2) * cols,
           size_t(cols) * sizeof(uint16_t));
  }
}

inline int absDiff128(int v) { return v < 128 ? 128 - v : v - 128; }

// Where the two chroma samples of luma position (x, y) lie in a frame.
struct ChromaSites {
  const uint8_t* first;   // row 0 of the first array's samples
  const uint8_t* second;  // row 0 of the second array's samples
  ptrdiff_t firstPitch, secondPitch;
  int rowShift;                // chroma row of luma row y: y >> rowShift
  int columnMul, columnShift;  // byte of column x: (x * columnMul) >> columnShift
};

// False for formats without chroma of their own (thumbnails, RAW, grey).
bool chromaSitesOf(const PlanarImage& f, ChromaSites* c) {
  const uint8_t* p0 = f.plane[0];
  const uint8_t* p1 = f.plane[1];
  const uint8_t* p2 = f.plane[2];
  switch (f.format) {
    case IMG_FMT_YUV420P:
    case 0x605:
    case IMG_FMT_YUV422P:
      if (p1 == nullptr || p2 == nullptr) return false;
      *c = {p1, p2, f.pitch[1], f.pitch[2], f.format == IMG_FMT_YUV422P ? 0 : 1, 1, 1};
      return true;
    case IMG_FMT_NV12:
    case IMG_FMT_NV21:
    case IMG_FMT_NV16:
      if (p1 == nullptr) return false;
      *c = {p1, p1 + 1, f.pitch[1], f.pitch[1], f.format == IMG_FMT_NV16 ? 0 : 1, 1, 0};
      return true;
    case IMG_FMT_YUYV:
      if (p0 == nullptr) return false;
      *c = {p0 + 1, p0 + 3, f.pitch[0], f.pitch[0], 0, 2, 0};
      return true;
    default: return false;
  }
}

}  // namespace

double hdrExposureRatio(HdrEngine* engine, const PlanarImage* thumb, uint32_t hist[256],
                        int32_t frameIndex, const uint16_t lut[256]) {
  if (hist != nullptr) memset(hist, 0, 256 * sizeof(uint32_t));
  if (engine == nullptr || thumb == nullptr || hist == nullptr) return kUnmeasuredRatio;
  uint16_t* blocks = lumaStatisticPlane(engine, frameIndex);
  const int32_t cols = engine->blockCols;
  const int32_t rows = engine->blockRows;
  if (blocks != nullptr) memset(blocks, 0, size_t(int64_t(cols) * rows) * sizeof(uint16_t));
  const int32_t w = thumb->width;
  const int32_t h = thumb->height;
  if (thumb->format != IMG_FMT_YUV444P || lut == nullptr || w <= 0 || h <= 0 ||
      thumb->plane[0] == nullptr || thumb->plane[1] == nullptr || thumb->plane[2] == nullptr) {
    return kUnmeasuredRatio;
  }
  const int32_t groups = w / 4;  // complete groups of four pixels
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* py = thumb->plane[0] + ptrdiff_t(y) * thumb->pitch[0];
    const uint8_t* pu = thumb->plane[1] + ptrdiff_t(y) * thumb->pitch[1];
    const uint8_t* pv = thumb->plane[2] + ptrdiff_t(y) * thumb->pitch[2];
    for (int32_t x = 0; x < w; ++x) ++hist[py[x]];
    if (blocks == nullptr || y / 4 >= rows) continue;
    uint16_t* blockRow = blocks + ptrdiff_t(y / 4) * cols;
    const int32_t n = groups < cols ? groups : cols;
    for (int32_t g = 0; g < n; ++g) {
      int sum = 0;
      for (int32_t x = 4 * g; x < 4 * g + 4; ++x) {
        sum += py[x] + ((absDiff128(pu[x]) + absDiff128(pv[x]) + 1) >> 1);
      }
      blockRow[g] = uint16_t(blockRow[g] + sum);  // at most 16 x 383
    }
  }
  if (blocks != nullptr) finishBlockMeans(blocks, cols, rows, w / 4, h / 4);

  // Mean linear luma in double; the sum needs 64 bits for large frames.
  uint64_t sum = 0;
  for (int v = 0; v < 256; ++v) sum += uint64_t(hist[v]) * lut[v];
  const double mean = double(sum) / (double(w) * double(h));
  if (!(mean > 0.0)) return kUnmeasuredRatio;
  const double ratio = kRatioMeanOne / mean;
  return ratio > kMaxRatio ? kMaxRatio : ratio;
}

int32_t hdrOrderFrames(HdrEngine* engine, const double ratios[], int32_t count) {
  if (engine == nullptr) return HDR_ERR_PARAM;
  if ((count == 2 || count == 3) && ratios == nullptr) return HDR_ERR_PARAM;
  int32_t dark = 0, ref = 0, bright = 0;
  int32_t excluded = 0;
  if (count == 3) {
    const double r0 = ratios[0], r1 = ratios[1], r2 = ratios[2];
    if (r0 < r1) {
      if (r1 < r2) {
        dark = 2, ref = 1, bright = 0;
      } else if (r0 >= r2) {
        dark = 1, ref = 0, bright = 2;
      } else {
        dark = 1, ref = 2, bright = 0;
      }
    } else if (r0 < r2) {
      dark = 2, ref = 0, bright = 1;
    } else if (r1 > r2) {
      dark = 0, ref = 1, bright = 2;
    } else {
      dark = 0, ref = 2, bright = 1;
    }
  } else if (count == 2) {
    // The brighter frame (smaller ratio, frame 0 on a tie) is the reference.
    ref = bright = ratios[1] < ratios[0] ? 1 : 0;
    dark = 1 - ref;
    excluded = 2;
  }
  engine->darkIndex = dark;
  engine->refIndex = ref;
  engine->brightIndex = bright;
  engine->excludedFrames = excluded;
  return HDR_OK;
}

void hdrBlockChromaSums(HdrEngine* engine, const PlanarImage frames[], int32_t index,
                        uint16_t* firstMeans, uint16_t* secondMeans) {
  if (engine == nullptr || frames == nullptr || firstMeans == nullptr || secondMeans == nullptr) {
    return;
  }
  const int32_t cols = engine->blockCols;
  const int32_t rows = engine->blockRows;
  if (cols <= 0 || rows <= 0) return;
  const size_t entries = size_t(int64_t(cols) * rows);
  memset(firstMeans, 0, entries * sizeof(uint16_t));
  memset(secondMeans, 0, entries * sizeof(uint16_t));
  const PlanarImage& f = frames[index];
  ChromaSites c;
  if (!chromaSitesOf(f, &c)) return;
  const int32_t wholeCols = f.width / 32;
  const int32_t wholeRows = f.height / 32;
  const int32_t n = wholeCols < cols ? wholeCols : cols;
  // A 4:2:0 frame of odd height has no chroma row for its last luma row.
  const int32_t chromaRows = f.height >> c.rowShift;
  for (int32_t y = 0; y < f.height; y += 8) {
    if (y / 32 >= rows) break;
    const ptrdiff_t chromaRow = ptrdiff_t(y >> c.rowShift);
    if (chromaRow >= chromaRows) break;
    const uint8_t* a = c.first + chromaRow * c.firstPitch;
    const uint8_t* b = c.second + chromaRow * c.secondPitch;
    uint16_t* fa = firstMeans + ptrdiff_t(y / 32) * cols;
    uint16_t* fb = secondMeans + ptrdiff_t(y / 32) * cols;
    for (int32_t bx = 0; bx < n; ++bx) {
      for (int32_t dx = 0; dx < 32; dx += 8) {
        const ptrdiff_t col = (ptrdiff_t(32 * bx + dx) * c.columnMul) >> c.columnShift;
        fa[bx] = uint16_t(fa[bx] + a[col]);
        fb[bx] = uint16_t(fb[bx] + b[col]);
      }
    }
  }
  finishBlockMeans(firstMeans, cols, rows, wholeCols, wholeRows);
  finishBlockMeans(secondMeans, cols, rows, wholeCols, wholeRows);
}
