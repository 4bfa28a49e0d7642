// border.cc: border replication by copy (padded grids) and in place.
#include "image/border.h"

#include "platform/corvex.h"
#include "vantrel_hdr.h"

namespace {

// Sets count bytes of row from start on to value.
inline void imgFillBytes(uint8_t* row, int64_t start, int64_t count, uint8_t value) {
  for (int64_t i = 0; i < count; ++i) row[start + i] = value;
}

// Copies row from onto rows first to last (inclusive), bytes each.
inline void imgCopyRows(uint8_t* buf, int64_t pitch, int64_t from, int64_t first, int64_t last,
                        int64_t bytes) {
  for (int64_t y = first; y <= last; ++y) {
    CvxMemCpy(buf + y * pitch, buf + from * pitch, size_t(bytes));
  }
}

// Padded copy of both cell types.
template <typename T>
int32_t imgPadBorder(const T* src, T* dst, int32_t width, int32_t height) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return HDR_ERR_PARAM;
  const int64_t w = width;
  const int64_t out = w + 2;
  for (int64_t y = 0; y < height; ++y) {
    const T* s = src + y * w;
    T* d = dst + (y + 1) * out;
    d[0] = s[0];
    CvxMemCpy(d + 1, s, size_t(w) * sizeof(T));
    d[w + 1] = s[w - 1];
  }
  CvxMemCpy(dst, dst + out, size_t(out) * sizeof(T));
  CvxMemCpy(dst + (int64_t(height) + 1) * out, dst + int64_t(height) * out,
            size_t(out) * sizeof(T));
  return HDR_OK;
}

}  // namespace

int32_t imgPadBorderU16(const uint16_t* src, uint16_t* dst, int32_t width, int32_t height) {
  return imgPadBorder(src, dst, width, height);
}

int32_t imgPadBorderU32(const uint32_t* src, uint32_t* dst, int32_t width, int32_t height) {
  return imgPadBorder(src, dst, width, height);
}

int32_t imgReplicateFrameU8(uint8_t* buf, int32_t pitch, int32_t height) {
  // Byte pitch - 3 and row height - 3 must exist; with 3 the rebuilt parts
  // overlap and are written in order, still inside the buffer.
  if (buf == nullptr || pitch < 3 || height < 3) return HDR_ERR_PARAM;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = buf + y * pitch;
    row[0] = row[1];
    row[pitch - 2] = row[pitch - 1] = row[pitch - 3];
  }
  imgCopyRows(buf, pitch, 1, 0, 0, pitch);
  imgCopyRows(buf, pitch, height - 3, height - 2, height - 1, pitch);
  return HDR_OK;
}

int32_t imgExtendBorderU8(uint8_t* buf, int32_t pitch, int32_t height, int32_t n) {
  if (n < 0) return HDR_OK;
  // Column pitch - 2 - n and row height - 2 - n must exist. Below 2n + 2 the
  // start and end parts overlap; they are written in order (start first),
  // which stays inside the buffer.
  const int64_t need = int64_t(n) + 2;
  if (buf == nullptr || pitch < need || height < need) return HDR_ERR_PARAM;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = buf + y * pitch;
    imgFillBytes(row, 0, n, row[n]);
    imgFillBytes(row, pitch - 1 - n, n + 1, row[pitch - 2 - n]);
  }
  imgCopyRows(buf, pitch, n, 0, n - 1, pitch);
  imgCopyRows(buf, pitch, height - 2 - n, height - 1 - n, height - 1, pitch);
  return HDR_OK;
}

int32_t imgRepeatBorder2U8(uint8_t* buf, int32_t width, int32_t height, int32_t pitch) {
  if (buf == nullptr || width < 1 || height < 1 || pitch < width) return HDR_ERR_PARAM;
  if (width >= 3) {
    for (int64_t y = 0; y < height; ++y) {
      uint8_t* row = buf + y * pitch;
      row[0] = row[1] = row[2];
      row[width - 1] = row[width - 2] = row[width - 3];
    }
  }
  if (height >= 3) {
    imgCopyRows(buf, pitch, 2, 0, 1, width);
    imgCopyRows(buf, pitch, height - 3, height - 2, height - 1, width);
  }
  return HDR_OK;
}

int32_t imgExtendRectBorderU8(uint8_t* buf, int32_t width, int32_t height, int32_t pitch,
                              int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  if (buf == nullptr || width < 1 || height < 1 || pitch < width) return HDR_ERR_PARAM;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  if (x0 >= x1 || y0 >= y1) return HDR_OK;
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* row = buf + y * pitch;
    if (x0 > 0) imgFillBytes(row, 0, x0, row[x0]);
    if (x1 < width) imgFillBytes(row, x1, width - x1, row[x1 - 1]);
  }
  imgCopyRows(buf, pitch, y0, 0, y0 - 1, width);
  imgCopyRows(buf, pitch, y1 - 1, y1, height - 1, width);
  return HDR_OK;
}
