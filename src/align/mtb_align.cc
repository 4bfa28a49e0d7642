// mtb_align.cc: translation search on gradient-sign maps. A coarse level on
// the 2 x 2 reduction searches the nine shifts around zero; the fine level
// searches around twice the coarse result and, when that is not zero, around
// zero once more. Differing flags are counted only inside a window of every
// tile that keeps each compared shift's source inside the same tile.
#include "align/mtb_align.h"

#include "image/alloc.h"

namespace {

// Maps a level takes: reference, frame, shifted frame, XOR.
constexpr int32_t kMapCount = 4;

inline int32_t clampIndex(int32_t v, int32_t n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// Gradient code 0..3 of image pixel (x, y); neighbours outside the image
// repeat the edge (the map geometry keeps every used pixel inside).
inline uint8_t gradientCode(const uint8_t* image, int32_t width, int32_t height, int32_t x,
                            int32_t y) {
  const uint8_t* row = image + int64_t(clampIndex(y, height)) * width;
  int32_t left = row[clampIndex(x - 1, width)];
  int32_t right = row[clampIndex(x + 1, width)];
  int32_t xc = clampIndex(x, width);
  int32_t up = image[int64_t(clampIndex(y - 1, height)) * width + xc];
  int32_t down = image[int64_t(clampIndex(y + 1, height)) * width + xc];
  return uint8_t((left > right + MTB_GRADIENT_THRESHOLD ? 2 : 0) +
                 (up > down + MTB_GRADIENT_THRESHOLD ? 1 : 0));
}

// Gradient codes of count pixels starting at center (pitch = width); every
// neighbour is inside the image.
void gradientRow(const uint8_t* center, int32_t width, uint8_t* out, int32_t count) {
  const uint8_t* up = center - width;
  const uint8_t* down = center + width;
  for (int32_t i = 0; i < count; ++i) {
    int32_t horizontal = center[i - 1] > center[i + 1] + MTB_GRADIENT_THRESHOLD ? 2 : 0;
    int32_t vertical = up[i] > down[i] + MTB_GRADIENT_THRESHOLD ? 1 : 0;
    out[i] = uint8_t(horizontal + vertical);
  }
}

// Shift of one search candidate and the result of a level.
struct Shift {
  int32_t x;
  int32_t y;
};

// The nine candidates around center, dy outer and dx inner; keeps the first
// count strictly below *best. Returns the winning shift (center if none).
Shift searchAround(const uint8_t* refMap, const uint8_t* frameMap, uint8_t* shifted,
                   uint8_t* xorMap, const MtbMapGeometry& g, Shift center, Shift window,
                   const uint8_t bitCount[256], int64_t* best) {
  Shift result = center;
  int64_t mapBytes = int64_t(g.mapWidth) * g.mapHeight;
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      Shift s{center.x + dx, center.y + dy};
      mtbShiftBytes(frameMap, shifted, g.mapWidth, g.mapHeight, s.x, s.y);
      mtbXorMask(shifted, refMap, xorMap, mapBytes);
      int64_t count = mtbCountBytes(xorMap, g, window.x, window.y, bitCount);
      if (count < *best) {
        *best = count;
        result = s;
      }
    }
  }
  return result;
}

// The level steps on a w x h image pair in the given mode around prev.
int32_t mtbAlignLevel(CvxMemHandle mem, const uint8_t bitCount[256], const uint8_t* ref,
                      const uint8_t* frame, int32_t width, int32_t height, int32_t mode, Shift prev,
                      Shift* out) {
  *out = Shift{0, 0};
  MtbMapGeometry g = mtbMapGeometry(width, height, mode);
  if (g.mapWidth < 1 || g.mapHeight < 1) return HDR_OK;  // no map: nothing is balanced
  int64_t mapBytes = int64_t(g.mapWidth) * g.mapHeight;
  uint8_t* maps[kMapCount] = {};
  int32_t rc = HDR_OK;
  for (int32_t i = 0; i < kMapCount; ++i) {
    maps[i] = imgMemAllocArray<uint8_t>(mem, mapBytes);
    if (maps[i] == nullptr) {
      rc = HDR_ERR_NOMEM;
      break;
    }
  }
  if (rc == HDR_OK) {
    uint8_t* refMap = maps[0];
    uint8_t* frameMap = maps[1];
    mtbMakeByteMaps(ref, frame, width, height, mode, refMap, frameMap);
    int64_t n = mapBytes;
    int64_t low = n / 8;
    int64_t high = 2 * n - n / 8;
    int64_t refBits = mtbCountBytes(refMap, g, 0, 0, bitCount);
    int64_t frameBits = mtbCountBytes(frameMap, g, 0, 0, bitCount);
    if (refBits >= low && refBits <= high && frameBits >= low && frameBits <= high) {
      int64_t best = 8 * n;
      Shift result =
          searchAround(refMap, frameMap, maps[2], maps[3], g, prev, prev, bitCount, &best);
      if (prev.x != 0 || prev.y != 0) {
        int64_t bestZero = 8 * n;
        Shift zero = searchAround(refMap, frameMap, maps[2], maps[3], g, Shift{0, 0}, prev,
                                  bitCount, &bestZero);
        if (bestZero < best) result = zero;
      }
      *out = result;
    }
  }
  for (int32_t i = kMapCount - 1; i >= 0; --i) imgMemRelease(mem, maps[i]);
  return rc;
}

}  // namespace

// Map geometry of one level; see the header for the insets of each mode.
MtbMapGeometry mtbMapGeometry(int32_t width, int32_t height, int32_t mode) {
  MtbMapGeometry g{};
  g.mapWidth = width >> mode;
  g.mapHeight = height >> mode;
  g.tileWidth = g.mapWidth / MTB_TILES;
  g.tileHeight = g.mapHeight / MTB_TILES;
  g.blockWidth = width / MTB_TILES;
  g.blockHeight = height / MTB_TILES;
  if (mode == 1) {
    g.insetX = g.blockWidth / 4;
    g.insetY = g.blockHeight / 4;
  } else {
    g.insetX = (3 * g.blockWidth) / 8;
    g.insetY = (3 * g.blockHeight) / 8;
  }
  return g;
}

// 2 x 2 means rounded half up: (a + b + c + d + 2) >> 2.
void mtbDownsample2x2(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                      int32_t dstWidth, int32_t dstHeight) {
  if (2 * dstWidth > srcWidth || 2 * dstHeight > srcHeight) return;
  for (int32_t y = 0; y < dstHeight; ++y) {
    const uint8_t* s0 = src + int64_t(2 * y) * srcWidth;
    const uint8_t* s1 = s0 + srcWidth;
    uint8_t* d = dst + int64_t(y) * dstWidth;
    for (int32_t x = 0; x < dstWidth; ++x) {
      d[x] = uint8_t((s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + 2) >> 2);
    }
  }
}

// Builds the mosaic tile by tile; edge columns and the first and last map
// row of each tile row repeat their inner neighbours.
void mtbBitmapBytesRegion(const uint8_t* image, int32_t width, int32_t height, int32_t mode,
                          uint8_t* map) {
  MtbMapGeometry g = mtbMapGeometry(width, height, mode);
  const int32_t mw = g.mapWidth;
  if (mw < 1 || g.mapHeight < 1) return;
  CvxMemSet(map, 0, size_t(int64_t(mw) * g.mapHeight));
  for (int32_t r = 0; r < MTB_TILES; ++r) {
    const int32_t top = r * g.tileHeight;
    const int32_t tileH = r == MTB_TILES - 1 ? g.mapHeight - top : g.tileHeight;
    for (int32_t c = 0; c < MTB_TILES; ++c) {
      const int32_t left = c * g.tileWidth;
      const int32_t tileW = c == MTB_TILES - 1 ? mw - left : g.tileWidth;
      // Map pixel (lx, ly) of the tile shows image pixel (imageX + lx, imageY + ly).
      const int32_t imageX = c * g.blockWidth + g.insetX - 1;
      const int32_t imageY = r * g.blockHeight + g.insetY;
      // Image columns imageX .. imageX + tileW - 1 and rows imageY .. imageY +
      // tileH - 1 are read; inside the image the rows are read directly.
      const bool inside =
          imageX >= 0 && imageX + tileW - 1 < width && imageY >= 0 && imageY + tileH - 1 < height;
      for (int32_t ly = 1; ly <= tileH - 2; ++ly) {
        uint8_t* row = map + int64_t(top + ly) * mw + left;
        if (inside) {
          gradientRow(image + int64_t(imageY + ly) * width + imageX + 1, width, row + 1, tileW - 2);
        } else {
          for (int32_t lx = 1; lx <= tileW - 2; ++lx) {
            row[lx] = gradientCode(image, width, height, imageX + lx, imageY + ly);
          }
        }
        if (tileW >= 2) {
          row[0] = row[1];
          row[tileW - 1] = row[tileW - 2];
        }
      }
    }
    if (tileH >= 2) {
      uint8_t* first = map + int64_t(top) * mw;
      uint8_t* last = map + int64_t(top + tileH - 1) * mw;
      CvxMemCpy(first, first + mw, size_t(mw));
      CvxMemCpy(last, last - mw, size_t(mw));
    }
  }
}

// Both maps of one level with the same geometry.
void mtbMakeByteMaps(const uint8_t* ref, const uint8_t* frame, int32_t width, int32_t height,
                     int32_t mode, uint8_t* refMap, uint8_t* frameMap) {
  mtbBitmapBytesRegion(ref, width, height, mode, refMap);
  mtbBitmapBytesRegion(frame, width, height, mode, frameMap);
}

// Shifted copy; rows and columns without a source are zero.
void mtbShiftBytes(const uint8_t* src, uint8_t* dst, int32_t mapWidth, int32_t mapHeight,
                   int32_t dx, int32_t dy) {
  const int32_t x0 = dx > 0 ? (dx < mapWidth ? dx : mapWidth) : 0;
  const int32_t x1 = dx < 0 ? (mapWidth + dx > 0 ? mapWidth + dx : 0) : mapWidth;
  for (int32_t y = 0; y < mapHeight; ++y) {
    uint8_t* d = dst + int64_t(y) * mapWidth;
    const int32_t sy = y - dy;
    if (sy < 0 || sy >= mapHeight || x0 >= x1) {
      CvxMemSet(d, 0, size_t(mapWidth));
      continue;
    }
    const uint8_t* s = src + int64_t(sy) * mapWidth - dx;
    for (int32_t x = 0; x < x0; ++x) d[x] = 0;
    for (int32_t x = x0; x < x1; ++x) d[x] = s[x];
    for (int32_t x = x1; x < mapWidth; ++x) d[x] = 0;
  }
}

// Byte-wise XOR.
void mtbXorMask(const uint8_t* a, const uint8_t* b, uint8_t* dst, int64_t count) {
  for (int64_t i = 0; i < count; ++i) dst[i] = uint8_t(a[i] ^ b[i]);
}

// Set bits inside the counting window of (ox, oy); an empty window counts 0.
int64_t mtbCountBytes(const uint8_t* map, const MtbMapGeometry& g, int32_t ox, int32_t oy,
                      const uint8_t bitCount[256]) {
  const int32_t firstCol = (ox > 0 ? ox : 0) + 1;
  const int32_t lastCol = g.tileWidth + (ox < 0 ? ox : 0) - 2;
  const int32_t firstRow = (oy > 0 ? oy : 0) + 1;
  const int32_t lastRow = g.tileHeight + (oy < 0 ? oy : 0) - 2;
  int64_t sum = 0;
  if (firstCol > lastCol || firstRow > lastRow) return 0;
  for (int32_t r = 0; r < MTB_TILES; ++r) {
    for (int32_t y = r * g.tileHeight + firstRow; y <= r * g.tileHeight + lastRow; ++y) {
      const uint8_t* row = map + int64_t(y) * g.mapWidth;
      for (int32_t c = 0; c < MTB_TILES; ++c) {
        const int32_t base = c * g.tileWidth;
        for (int32_t x = base + firstCol; x <= base + lastCol; ++x) sum += bitCount[row[x]];
      }
    }
  }
  return sum;
}

// Coarse level on the reductions (when the patch is large enough), then the
// fine level around twice the coarse result.
int32_t mtbAlignCounts(CvxMemHandle mem, const uint8_t bitCount[256], uint8_t* ref, uint8_t* frame,
                       int32_t width, int32_t height, int32_t* dx, int32_t* dy) {
  if (dx == nullptr || dy == nullptr) return HDR_ERR_PARAM;
  *dx = 0;
  *dy = 0;
  if (bitCount == nullptr || ref == nullptr || frame == nullptr || width < 1 || height < 1) {
    return HDR_ERR_PARAM;
  }
  Shift prev{0, 0};
  if (width > MTB_MIN_COARSE_WIDTH && height > MTB_MIN_COARSE_HEIGHT) {
    const int32_t halfW = width / 2;
    const int32_t halfH = height / 2;
    const int64_t behind = int64_t(width) * height;
    mtbDownsample2x2(ref, width, height, ref + behind, halfW, halfH);
    mtbDownsample2x2(frame, width, height, frame + behind, halfW, halfH);
    Shift coarse;
    int32_t rc = mtbAlignLevel(mem, bitCount, ref + behind, frame + behind, halfW, halfH, 1,
                               Shift{0, 0}, &coarse);
    if (rc != HDR_OK) return rc;
    prev = Shift{2 * coarse.x, 2 * coarse.y};
  }
  Shift fine;
  int32_t rc = mtbAlignLevel(mem, bitCount, ref, frame, width, height, 2, prev, &fine);
  if (rc != HDR_OK) return rc;
  *dx = fine.x;
  *dy = fine.y;
  return HDR_OK;
}

// The search with the engine's set-bit table.
int32_t mtbAlign(CvxMemHandle mem, const HdrEngine* engine, uint8_t* ref, uint8_t* frame,
                 int32_t width, int32_t height, int32_t* dx, int32_t* dy) {
  if (engine == nullptr) return HDR_ERR_PARAM;
  return mtbAlignCounts(mem, engine->bitCountLut, ref, frame, width, height, dx, dy);
}
