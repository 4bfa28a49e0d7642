// coded_image.h: images whose every byte encodes its position, so that a
// test can tell from an output byte exactly which source byte it came from.
// Byte b of row r of plane p holds CodedByte(p, b, r); for NV formats b
// counts bytes of the interleaved chroma row (V at even b in NV21).
#ifndef TESTS_SUPPORT_CODED_IMAGE_H_
#define TESTS_SUPPORT_CODED_IMAGE_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "image/image.h"
#include "image/test_image.h"

namespace vtrtest {

// Distinct small steps per plane, so that shifts of a few bytes or rows
// change every value.
inline uint8_t CodedByte(int plane, int64_t b, int64_t r) {
  switch (plane) {
    case 0:
      return uint8_t((b * 7 + r * 13 + 5) & 255);
    case 1:
      return uint8_t((b * 11 + r * 3 + 101) & 255);
    default:
      return uint8_t((b * 5 + r * 17 + 37) & 255);
  }
}

// Rows of plane p of a laid-out record.
inline int32_t PlaneRows(const PlanarImage* img, int p) {
  PlanarImage layout{};
  int32_t rows[3] = {0, 0, 0};
  imgSetLayout(&layout, img->width, img->height, img->format, rows);
  return rows[p];
}

// Fills every byte of every plane (pitch padding included) with its code.
inline void FillCoded(PlanarImage* img) {
  for (int p = 0; p < 3; ++p) {
    if (img->plane[p] == nullptr) continue;
    const int32_t rows = PlaneRows(img, p);
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* row = img->plane[p] + int64_t(r) * img->pitch[p];
      for (int32_t b = 0; b < img->pitch[p]; ++b) row[b] = CodedByte(p, b, r);
    }
  }
}

// A pool image (NV21, YUV444P or any format) filled with its codes.
class CodedImage : public TestImage {
 public:
  CodedImage(CvxMemHandle mem, int32_t w, int32_t h, uint32_t format)
      : TestImage(mem, w, h, format) {
    if (get() != nullptr) FillCoded(get());
  }
};

// Fills every byte of every plane with one value (a canary or a clear).
inline void FillBytes(PlanarImage* img, uint8_t value) {
  for (int p = 0; p < 3; ++p) {
    if (img->plane[p] == nullptr) continue;
    const int32_t rows = PlaneRows(img, p);
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t b = 0; b < img->pitch[p]; ++b)
        img->plane[p][int64_t(r) * img->pitch[p] + b] = value;
    }
  }
}

// FNV-1a over the first `bytes` bytes of each of `rows` rows of a plane.
inline uint32_t HashRows(const uint8_t* p, int64_t pitch, int64_t bytes, int64_t rows,
                         uint32_t h = 2166136261u) {
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t b = 0; b < bytes; ++b) {
      h ^= p[r * pitch + b];
      h *= 16777619u;
    }
  }
  return h;
}

}  // namespace vtrtest

#endif  // TESTS_SUPPORT_CODED_IMAGE_H_
