// yuyv_nv21.cc: packed 4:2:2 <-> NV21. The row loops work on whole pixel
// pairs with plain strided loads and stores, which the compiler turns into
// de-interleaving vector code; a row of odd width ends in a half pair whose
// bytes beyond the image's width are touched only where its pitch holds them.
#include "image/yuyv_nv21.h"

namespace {

constexpr int32_t kConvOk = 0;
constexpr int32_t kConvNull = -1;
constexpr int32_t kConvBad = -2;

// Luma of `pairs` whole pairs: bytes 4k and 4k + 2 into luma 2k and 2k + 1.
void imgYuyvLumaRow(const uint8_t* __restrict src, uint8_t* __restrict y, int32_t pairs) {
  for (int32_t k = 0; k < pairs; ++k) {
    y[2 * k] = src[4 * k];
    y[2 * k + 1] = src[4 * k + 2];
  }
}

// Luma and chroma of `pairs` whole pairs: V (byte 4k + 3) into vu[2k], U
// (byte 4k + 1) into vu[2k + 1].
void imgYuyvLumaChromaRow(const uint8_t* __restrict src, uint8_t* __restrict y,
                          uint8_t* __restrict vu, int32_t pairs) {
  for (int32_t k = 0; k < pairs; ++k) {
    y[2 * k] = src[4 * k];
    vu[2 * k + 1] = src[4 * k + 1];
    y[2 * k + 1] = src[4 * k + 2];
    vu[2 * k] = src[4 * k + 3];
  }
}

// Packs `pairs` whole pairs: Y 2k, U (vu[2k + 1]), Y 2k + 1, V (vu[2k]).
void imgPackYuyvRow(const uint8_t* __restrict y, const uint8_t* __restrict vu,
                    uint8_t* __restrict dst, int32_t pairs) {
  for (int32_t k = 0; k < pairs; ++k) {
    dst[4 * k] = y[2 * k];
    dst[4 * k + 1] = vu[2 * k + 1];
    dst[4 * k + 2] = y[2 * k + 1];
    dst[4 * k + 3] = vu[2 * k];
  }
}

// True when the planes exist and each pitch covers `bytes` of a row.
bool imgRowsFit(const PlanarImage* img, int32_t planes, const int64_t bytes[2]) {
  for (int32_t i = 0; i < planes; ++i) {
    if (img->plane[i] == nullptr || int64_t(img->pitch[i]) < bytes[i]) return false;
  }
  return true;
}

// Shared size rules: destination at least 2 x 2 and nowhere larger than the
// source.
bool imgConvSizesOk(const PlanarImage* src, const PlanarImage* dst) {
  return dst->width >= 2 && dst->height >= 2 && dst->width <= src->width &&
         dst->height <= src->height;
}

}  // namespace

// Row pairs: the even row gives luma and the row pair's chroma, the odd row
// luma only; an odd last row gives luma only.
int32_t imgYuyvToNv21(const PlanarImage* src, PlanarImage* dst) {
  if (src == nullptr || dst == nullptr) return kConvNull;
  if (!imgConvSizesOk(src, dst)) return kConvBad;
  const int32_t w = dst->width;
  const int32_t h = dst->height;
  const int64_t srcRow[2] = {2 * int64_t(w), 0};
  const int64_t dstRow[2] = {w, w};
  if (!imgRowsFit(src, 1, srcRow) || !imgRowsFit(dst, 2, dstRow)) return kConvBad;
  const int32_t pairs = w / 2;
  const bool half = (w & 1) != 0;
  // The half pair's V (byte 2w + 1) and U slot (chroma byte w) lie beyond the
  // row's width: read and write them only where the pitch holds them.
  const bool srcHasV = int64_t(src->pitch[0]) >= 2 * int64_t(w) + 2;
  const bool dstHasU = int64_t(dst->pitch[1]) >= int64_t(w) + 1;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* s = src->plane[0] + int64_t(r) * src->pitch[0];
    uint8_t* y = dst->plane[0] + int64_t(r) * dst->pitch[0];
    const bool chroma = (r & 1) == 0 && r + 1 < h;
    uint8_t* vu = chroma ? dst->plane[1] + int64_t(r / 2) * dst->pitch[1] : nullptr;
    if (chroma) {
      imgYuyvLumaChromaRow(s, y, vu, pairs);
    } else {
      imgYuyvLumaRow(s, y, pairs);
    }
    if (!half) continue;
    const int32_t k = pairs;
    y[2 * k] = s[4 * k];
    if (chroma) {
      // Without the half pair's V, the previous pair's V stands in.
      vu[2 * k] = srcHasV ? s[4 * k + 3] : s[4 * k - 1];
      if (dstHasU) vu[2 * k + 1] = s[4 * k + 1];
    }
  }
  return kConvOk;
}

// Each row takes chroma row r / 2, clamped to the source's last chroma row
// (an odd height's last row has no chroma row of its own).
int32_t imgNv21ToYuyv(const PlanarImage* src, PlanarImage* dst) {
  if (src == nullptr || dst == nullptr) return kConvNull;
  if (src->format != IMG_FMT_NV21 || dst->format != IMG_FMT_YUYV) return kConvBad;
  if (src->width < 2 || src->height < 2 || !imgConvSizesOk(src, dst)) return kConvBad;
  const int32_t w = dst->width;
  const int32_t h = dst->height;
  const int64_t srcRow[2] = {w, w};
  const int64_t dstRow[2] = {2 * int64_t(w), 0};
  if (!imgRowsFit(src, 2, srcRow) || !imgRowsFit(dst, 1, dstRow)) return kConvBad;
  const int32_t pairs = w / 2;
  const bool half = (w & 1) != 0;
  const int32_t lastChromaRow = src->height / 2 - 1;
  // The half pair's U (chroma byte w) and its Y1, V slots (bytes 2w, 2w + 1)
  // lie beyond the row's width: used only where the pitch holds them.
  const bool srcHasU = int64_t(src->pitch[1]) >= int64_t(w) + 1;
  const bool dstHasTail = int64_t(dst->pitch[0]) >= 2 * int64_t(w) + 2;
  for (int32_t r = 0; r < h; ++r) {
    const int32_t cr = r / 2 < lastChromaRow ? r / 2 : lastChromaRow;
    const uint8_t* y = src->plane[0] + int64_t(r) * src->pitch[0];
    const uint8_t* vu = src->plane[1] + int64_t(cr) * src->pitch[1];
    uint8_t* d = dst->plane[0] + int64_t(r) * dst->pitch[0];
    imgPackYuyvRow(y, vu, d, pairs);
    if (!half) continue;
    const int32_t k = pairs;
    d[4 * k] = y[2 * k];
    // Without the half pair's U, the previous pair's U stands in.
    d[4 * k + 1] = srcHasU ? vu[2 * k + 1] : vu[2 * k - 1];
    if (dstHasTail) {
      d[4 * k + 2] = y[2 * k];  // no luma beyond the width: repeat the last one
      d[4 * k + 3] = vu[2 * k];
    }
  }
  return kConvOk;
}
