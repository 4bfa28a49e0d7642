// filter_box.cc: box means through an integral table of the edge-replicated
// plane. The table is kept modulo 2^32 (or 2^64 when a window sum could pass
// 31 bits), so a window sum taken as a difference of four entries is exact.
#include "image/filter_box.h"

#include <type_traits>

#include "image/alloc.h"
#include "image/image_row.h"
#include "vantrel_hdr.h"

namespace {

// Largest magnitude of one sample of each variant.
constexpr int64_t kMaxAbsU8 = 255;
constexpr int64_t kMaxAbsS16 = 32768;
constexpr int64_t kMaxAbsS8 = 128;

// Fills the integral table: row 0 is zero, row j + 1 holds the running sums
// of padded rows 0 to j. A padded row is image row clamp(j - radius) with
// radius copies of its first and of its last sample around it. Unsigned
// entries wrap; a sample enters as its (sign-extended) value. With 32-bit
// entries and the fast rows each padded row is summed, with the row above,
// by a running-sums kernel (laid into its table row first unless its
// samples are 8-bit); the same entries.
template <typename T, typename E>
void fltBoxBuildTable(const T* data, int64_t width, int64_t height, int64_t pitch, int64_t radius,
                      E* table) {
  const int64_t cols = width + 2 * radius + 1;
  const bool fast = sizeof(E) == 4 && imgFastRows() && cols <= INT32_MAX;
  E* above = table;
  for (int64_t q = 0; q < height + 2 * radius; ++q) {
    int64_t y = q - radius;
    y = y < 0 ? 0 : (y > height - 1 ? height - 1 : y);
    const T* src = data + y * pitch;
    E* row = above + cols;
    const E first = E(int64_t(src[0]));
    const E last = E(int64_t(src[width - 1]));
    if constexpr (sizeof(T) == 1 && sizeof(E) == 4 && !std::is_signed_v<T>) {
      if (fast) {
        // 8-bit samples go straight from the image row into the kernel; the
        // radius copies at either end are summed here.
        row[0] = 0;
        E sum = 0;
        for (int64_t k = 1; k <= radius; ++k) row[k] = (sum += first) + above[k];
        imgRunningSums8Row(src, above + radius + 1, row + radius + 1, int32_t(width), sum, true);
        sum = row[radius + width] - above[radius + width];
        for (int64_t k = radius + width + 1; k < cols; ++k) row[k] = (sum += last) + above[k];
        above = row;
        continue;
      }
    }
    if (fast) {
      row[0] = 0;
      E* padded = row + 1;
      for (int64_t k = 0; k < radius; ++k) padded[k] = first;
      for (int64_t x = 0; x < width; ++x) padded[radius + x] = E(int64_t(src[x]));
      for (int64_t k = 0; k < radius; ++k) padded[radius + width + k] = last;
      if constexpr (sizeof(E) == 4) {
        imgRunningSums32Row(padded, above + 1, padded, int32_t(cols - 1), true);
      }
    } else {
      E acc = 0;
      int64_t i = 0;
      row[i++] = 0;
      for (int64_t k = 0; k < radius; ++k) row[i++] = (acc += first);
      for (int64_t x = 0; x < width; ++x) row[i++] = (acc += E(int64_t(src[x])));
      for (int64_t k = 0; k < radius; ++k) row[i++] = (acc += last);
      for (int64_t c = 0; c < cols; ++c) row[c] += above[c];
    }
    above = row;
  }
}

// Replaces every sample v by write(S, v), S being its signed window sum.
template <typename T, typename E, typename Write>
void fltBoxWriteRows(const E* table, T* data, int64_t width, int64_t height, int64_t pitch,
                     int64_t radius, Write write) {
  using Sum = std::make_signed_t<E>;
  const int64_t n = 2 * radius + 1;
  const int64_t cols = width + n;
  for (int64_t y = 0; y < height; ++y) {
    const E* t0 = table + y * cols;
    const E* t1 = table + (y + n) * cols;
    T* row = data + y * pitch;
    for (int64_t x = 0; x < width; ++x) {
      const Sum s = Sum(E(t1[x + n] - t1[x] - t0[x + n] + t0[x]));
      row[x] = write(s, row[x]);
    }
  }
}

// Shared driver: checks, allocates and fills the table of entry type E, runs
// the mode's writer (none for an unknown mode) and frees the table.
template <typename T, typename E, typename Run>
int32_t fltBoxMeanWith(CvxMemHandle mem, T* data, int64_t width, int64_t height, int64_t pitch,
                       int64_t radius, Run run) {
  const int64_t n = 2 * radius + 1;
  const int64_t cols = width + n;
  const int64_t rows = height + n;
  if (cols > kImgMaxAlloc / rows) return HDR_ERR_NOMEM;
  E* table = imgMemAllocZeroed<E>(mem, cols * rows);
  if (table == nullptr) return HDR_ERR_NOMEM;
  fltBoxBuildTable(data, width, height, pitch, radius, table);
  run(table);
  imgMemRelease(mem, table);
  return HDR_OK;
}

// Picks the table's entry width: 32 bits while every window sum of n^2
// samples of magnitude maxAbs stays below 2^31, else 64 bits.
template <typename T, typename Run>
int32_t fltBoxMeanDispatch(CvxMemHandle mem, T* data, int32_t width, int32_t height, int32_t pitch,
                           int32_t radius, int64_t maxAbs, Run run) {
  if (data == nullptr || width < 1 || height < 1 || pitch < width || radius < 0) {
    return HDR_ERR_PARAM;
  }
  const int64_t n = 2 * int64_t(radius) + 1;
  if (n < 46341 && n * n < (int64_t(1) << 31) / maxAbs) {
    return fltBoxMeanWith<T, uint32_t>(mem, data, width, height, pitch, radius, run);
  }
  return fltBoxMeanWith<T, uint64_t>(mem, data, width, height, pitch, radius, run);
}

// Q16 reciprocal of the window area, rounded: (n^2 + 131072) / (2 n^2);
// it is 0 from n = 363 on (n^2 > 131072).
int64_t fltBoxReciprocal(int32_t radius) {
  const int64_t n = 2 * int64_t(radius) + 1;
  if (n > 362) return 0;
  return (n * n + 131072) / (2 * n * n);
}

}  // namespace

int32_t fltBoxMeanU8(CvxMemHandle mem, uint8_t* data, int32_t width, int32_t height, int32_t pitch,
                     int32_t radius, int32_t mode) {
  const int64_t recip = radius < 0 ? 0 : fltBoxReciprocal(radius);
  auto run = [&](const auto* table) {
    using Sum = std::make_signed_t<std::remove_cvref_t<decltype(*table)>>;
    // R * S stays below 2^25 for every radius: R * n^2 <= 131072.
    const Sum r = Sum(recip);
    auto rows = [&](auto write) {
      fltBoxWriteRows(table, data, width, height, pitch, radius, write);
    };
    switch (mode) {
      case FLT_BOX_MEAN_CLAMPED:
      case FLT_BOX_MEAN:
        rows([r](Sum s, uint8_t) {
          const Sum m = (r * s + 32768) >> 16;
          return uint8_t(m < 255 ? m : 255);
        });
        break;
      case FLT_BOX_MEAN_TWICE:
        rows([r](Sum s, uint8_t) {
          const Sum m2 = (r * s + 16384) >> 15;
          return uint8_t(m2 < 255 ? m2 : 255);
        });
        break;
      case FLT_BOX_MEAN_RAISE:
        rows([r](Sum s, uint8_t v) {
          Sum m = (r * s + 32768) >> 16;
          m = m < 255 ? m : 255;
          return uint8_t(m > v ? m : v);
        });
        break;
      default:
        break;
    }
  };
  return fltBoxMeanDispatch(mem, data, width, height, pitch, radius, kMaxAbsU8, run);
}

int32_t fltBoxMeanS16(CvxMemHandle mem, int16_t* data, int32_t width, int32_t height, int32_t pitch,
                      int32_t radius, int32_t mode) {
  const int64_t r = radius < 0 ? 0 : fltBoxReciprocal(radius);
  auto run = [&](const auto* table) {
    using Sum = std::make_signed_t<std::remove_cvref_t<decltype(*table)>>;
    auto rows = [&](auto write) {
      fltBoxWriteRows(table, data, width, height, pitch, radius, write);
    };
    // The product R * S can pass 2^31 for 16-bit samples: it is formed in 64 bits.
    switch (mode) {
      case FLT_BOX_MEAN_CLAMPED:
        rows([r](Sum s, int16_t v) {
          const int64_t m = (r * int64_t(s) + 32768) >> 16;
          return v >= 0 ? int16_t(m) : v;
        });
        break;
      case FLT_BOX_MEAN:
        rows([r](Sum s, int16_t) { return int16_t((r * int64_t(s) + 32768) >> 16); });
        break;
      case FLT_BOX_MEAN_TWICE:
        rows([r](Sum s, int16_t) {
          const int64_t m2 = (r * int64_t(s) + 16384) >> 15;
          return int16_t(m2 < 256 ? m2 : 256);
        });
        break;
      default:
        break;
    }
  };
  return fltBoxMeanDispatch(mem, data, width, height, pitch, radius, kMaxAbsS16, run);
}

int32_t fltBoxMeanS8(CvxMemHandle mem, int8_t* data, int32_t width, int32_t height, int32_t pitch,
                     int32_t radius, int32_t /*mode*/) {
  auto run = [&](const auto* table) {
    using Sum = std::make_signed_t<std::remove_cvref_t<decltype(*table)>>;
    const int64_t n = 2 * int64_t(radius) + 1;
    const Sum area = Sum(n * n);
    fltBoxWriteRows(table, data, width, height, pitch, radius,
                    [area](Sum s, int8_t) { return int8_t(s / area); });
  };
  return fltBoxMeanDispatch(mem, data, width, height, pitch, radius, kMaxAbsS8, run);
}
