// fm_test.h: helpers of the face mask engine's tests: rectangle comparison,
// caller-owned images of the engine's codes in plain buffers, colours of
// working images and matrices that free themselves.
#ifndef TESTS_FACEMASK_FM_TEST_H_
#define TESTS_FACEMASK_FM_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/matrix.h"
#include "facemask/work_image.h"
#include "support/memory.h"
#include "vantrel_hdr.h"

inline bool operator==(const FaceRect& a, const FaceRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const FaceRect& r) {
  return os << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
}

namespace fmtest {

// A pool for tests on small matrices and graphs: the default pool's 8 MiB
// would be cleared for each one, which is slow under emulation.
constexpr size_t kSmallPool = size_t(1) << 20;

// An engine image of one code made in a pool of its own, freed with it.
class WorkImage {
 public:
  WorkImage(int32_t code, int32_t width, int32_t height) {
    EXPECT_EQ(fmImageCreate(pool_.mem(), &img_, code, width, height), FM_OK);
  }
  ~WorkImage() { fmImageFree(pool_.mem(), &img_); }
  WorkImage(const WorkImage&) = delete;
  WorkImage& operator=(const WorkImage&) = delete;

  PlanarImage* get() { return &img_; }
  CvxMemHandle mem() const { return pool_.mem(); }
  uint8_t* at(int32_t p, int32_t x, int32_t y) {
    return img_.plane[p] + int64_t(y) * img_.pitch[p] + x;
  }
  // Sets every byte of plane p (rows of pitch bytes) to f(x, y).
  template <typename F>
  void fill(int32_t p, int32_t rows, F f) {
    for (int32_t y = 0; y < rows; ++y) {
      for (int32_t x = 0; x < img_.pitch[p]; ++x) *at(p, x, y) = uint8_t(f(x, y));
    }
  }

 private:
  vtrtest::TestPool pool_{size_t(2) << 20};
  PlanarImage img_{};
};

// A colour of a code 33 pixel: its own luma, its pair's chroma.
struct Yuv {
  int32_t y, u, v;
};

// Sets every pixel of a code 33 image to colour(x, y); a pair takes the
// chroma of its first pixel.
template <typename F>
void FillYuyv(PlanarImage* img, F colour) {
  for (int32_t y = 0; y < img->height; ++y) {
    uint8_t* row = img->plane[0] + int64_t(y) * img->pitch[0];
    for (int32_t x = 0; x < img->width; ++x) {
      const Yuv c = colour(x, y);
      uint8_t* pair = row + (x / 2) * 4;
      pair[(x & 1) * 2] = uint8_t(c.y);
      if ((x & 1) == 0) {
        pair[1] = uint8_t(c.u);
        pair[3] = uint8_t(c.v);
      }
    }
  }
}

// A noisy skin-coloured ellipse (centre cx, cy, half axes ax, ay) on a
// blue-green background: luma noise of +/-6 and chroma noise of +/-3.
struct FaceScene {
  double cx, cy, ax, ay;
  bool inside(double x, double y) const {
    const double u = (x - cx) / ax, v = (y - cy) / ay;
    return u * u + v * v <= 1.0;
  }
  template <typename Rng>
  int32_t luma(double x, double y, Rng& rng) const {
    return (inside(x, y) ? 160 : 90) + int32_t(rng.below(13)) - 6;
  }
  template <typename Rng>
  int32_t u(double x, double y, Rng& rng) const {
    return (inside(x, y) ? 110 : 150) + int32_t(rng.below(7)) - 3;
  }
  template <typename Rng>
  int32_t v(double x, double y, Rng& rng) const {
    return (inside(x, y) ? 155 : 95) + int32_t(rng.below(7)) - 3;
  }
};

// A 1-channel matrix freed with the object (null when it cannot be made).
class Mat {
 public:
  Mat(CvxMemHandle mem, int32_t cols, int32_t rows, int32_t bits = 8)
      : mem_(mem), m_(fmMatrixCreate(mem, cols, rows, bits, 1)) {}
  ~Mat() { fmMatrixFree(mem_, &m_); }
  Mat(const Mat&) = delete;
  Mat& operator=(const Mat&) = delete;

  MaskMatrix* get() const { return m_; }
  uint8_t& at(int32_t x, int32_t y) const { return m_->rowPtrs[y][x]; }
  uint32_t& u32(int32_t x, int32_t y) const { return fmMatrixRowU32(m_, y)[x]; }
  int32_t& i32(int32_t x, int32_t y) const { return fmMatrixRowI32(m_, y)[x]; }
  // Sets every 8-bit element to f(x, y).
  template <typename F>
  void fill(F f) const {
    for (int32_t y = 0; y < m_->rows; ++y) {
      for (int32_t x = 0; x < m_->cols; ++x) at(x, y) = uint8_t(f(x, y));
    }
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v;
    for (int32_t y = 0; y < m_->rows; ++y) v.insert(v.end(), m_->rowPtrs[y], m_->rowPtrs[y] + m_->cols);
    return v;
  }

 private:
  CvxMemHandle mem_;
  MaskMatrix* m_;
};

// A caller's NV21 frame (code 48) in buffers of its own: luma a smooth
// gradient, chroma a second one, so crops of different places differ.
class Nv21Frame {
 public:
  Nv21Frame(int32_t width, int32_t height)
      : pitch_((width + 3) & ~3),
        luma_(size_t(pitch_) * height),
        chroma_(size_t(pitch_) * (height / 2) + 1) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < pitch_; ++x) luma_[size_t(y) * pitch_ + x] = uint8_t(x + 2 * y);
    }
    for (size_t i = 0; i < chroma_.size(); ++i) chroma_[i] = uint8_t(100 + i % 50);
    img_.format = FM_FMT_NV21;
    img_.width = width;
    img_.height = height;
    img_.plane[0] = luma_.data();
    img_.plane[1] = chroma_.data();
    img_.pitch[0] = pitch_;
    img_.pitch[1] = pitch_;
  }
  PlanarImage* get() { return &img_; }

 private:
  int32_t pitch_;
  std::vector<uint8_t> luma_, chroma_;
  PlanarImage img_{};
};

}  // namespace fmtest

#endif  // TESTS_FACEMASK_FM_TEST_H_
