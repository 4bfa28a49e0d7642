// map_tools.cc: the small map operations; plain row loops.
#include "fusion/map_tools.h"

#include "image/border.h"

int32_t fusMaskedBlend(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t width,
                       int32_t height, int32_t pitch) {
  // Height 9 is the smallest with an inner row, row 4 alone. A narrow width needs no test because
  // the column loop is then empty.
  if (dst == nullptr || src == nullptr || mask == nullptr || height < 9) return 0;
  for (int32_t y = 4; y <= height - 5; ++y) {
    const int64_t o = int64_t(y) * pitch;
    for (int32_t x = 4; x <= width - 5; ++x) {
      // Mask values from 64 up take src completely. Mask 32 gives w = 128, so src 200 over dst 100
      // becomes (25600 + 12800 + 128) >> 8 = 150.
      const int32_t m = 4 * mask[o + x];
      const int32_t w = m < 256 ? m : 256;
      dst[o + x] = uint8_t((w * src[o + x] + (256 - w) * dst[o + x] + 128) >> 8);
    }
  }
  return 0;
}

int32_t fusUpsample4x(const uint8_t* src, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                      int32_t dstWidth, int32_t dstHeight, int32_t dstPitch) {
  if (src == nullptr || dst == nullptr || srcWidth < 1 || srcHeight < 1) return 0;
  for (int32_t y = 0; y < dstHeight; ++y) {
    const int32_t fy = y & 3;
    const int32_t sy = (y >> 2) < srcHeight - 1 ? (y >> 2) : srcHeight - 1;
    // On the last row or column the neighbour is the sample itself, so the output runs flat beyond
    // it.
    const int32_t sy1 = sy + 1 < srcHeight ? sy + 1 : srcHeight - 1;
    const uint8_t* s0 = src + int64_t(sy) * srcWidth;
    const uint8_t* s1 = src + int64_t(sy1) * srcWidth;
    uint8_t* d = dst + int64_t(y) * dstPitch;
    for (int32_t x = 0; x < dstWidth; ++x) {
      const int32_t fx = x & 3;
      const int32_t sx = (x >> 2) < srcWidth - 1 ? (x >> 2) : srcWidth - 1;
      const int32_t sx1 = sx + 1 < srcWidth ? sx + 1 : srcWidth - 1;
      const int32_t upper = (4 - fx) * s0[sx] + fx * s0[sx1];
      const int32_t lower = (4 - fx) * s1[sx] + fx * s1[sx1];
      // The weights total 16. With fx = fy = 1 and both rows holding 10, 20, upper and lower are
      // 50 and the result is (150 + 50 + 4) >> 4 = 12.
      d[x] = uint8_t((upper * (4 - fy) + fy * lower + 4) >> 4);
    }
    for (int32_t x = dstWidth < 0 ? 0 : dstWidth; x < dstPitch; ++x) d[x] = 0;
  }
  return 0;
}

int32_t fusApplyLut8(PlanarImage* img, const uint8_t lut[256]) {
  if (img == nullptr || img->plane[0] == nullptr || lut == nullptr) return 0;
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + int64_t(y) * img->pitch[0];
    for (int32_t x = 0; x < img->width; ++x) row[x] = lut[row[x]];
  }
  return 0;
}

void fusPadGridInPlace(uint16_t* grid, uint16_t* scratch, int32_t width, int32_t height) {
  // Padding goes through scratch because the padded rows are longer than the compact ones and
  // would overwrite cells not yet read. A nonzero result leaves grid as it was.
  if (imgPadBorderU16(grid, scratch, width, height) != 0) return;
  // The trailing 2 is the bytes per cell; the product is formed in size_t, not 32 bits.
  CvxMemCpy(grid, scratch, size_t(int64_t(width) + 2) * size_t(int64_t(height) + 2) * 2);
}

int32_t fusBlendSplitTen(PlanarImage* work, const PlanarImage* src, const PlanarImage* mask) {
  if (work == nullptr || src == nullptr || mask == nullptr || work->plane[0] == nullptr ||
      work->plane[1] == nullptr || src->plane[0] == nullptr || mask->plane[0] == nullptr) {
    return 0;
  }
  for (int32_t y = 0; y < work->height; ++y) {
    uint8_t* high = work->plane[0] + int64_t(y) * work->pitch[0];
    uint8_t* low = work->plane[1] + int64_t(y) * work->pitch[1];
    const uint8_t* s = src->plane[0] + int64_t(y) * src->pitch[0];
    const uint8_t* k = mask->plane[0] + int64_t(y) * mask->pitch[0];
    for (int32_t x = 0; x < work->width; ++x) {
      const int32_t m = k[x];
      // Skipping is more than a shortcut: the weights sum to 255 but the division is by 256, so V
      // = 512 would otherwise drop to 510 where the mask is empty.
      if (m == 0) continue;
      const int32_t v = high[x] * 256 + low[x];
      // V is read in full before either byte is written. With m = 255 and src 255, t = 260100,
      // which stores 3 and 248, i.e. 1016.
      const int32_t t = 4 * s[x] * m + (255 - m) * v;
      high[x] = uint8_t(t >> 16);
      low[x] = uint8_t((t >> 8) & 255);
    }
  }
  return 0;
}
