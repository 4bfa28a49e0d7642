// test_image.h: an image record of a test pool, freed with the object, with
// sample access and fills.
#ifndef TESTS_IMAGE_TEST_IMAGE_H_
#define TESTS_IMAGE_TEST_IMAGE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "image/image.h"

namespace vtrtest {

class TestImage {
 public:
  TestImage(CvxMemHandle mem, int32_t w, int32_t h, uint32_t format) : mem_(mem) {
    EXPECT_EQ(imgCreate(&img_, w, h, format, mem), HDR_OK);
  }
  ~TestImage() { imgDestroy(&img_, mem_); }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  PlanarImage* get() const { return img_; }
  uint8_t& at(int plane, int32_t x, int32_t y) const {
    return img_->plane[plane][int64_t(y) * img_->pitch[plane] + x];
  }
  // Sets every sample of one plane from f(x, y).
  void fill(int plane, const std::function<uint8_t(int32_t, int32_t)>& f) const {
    for (int32_t y = 0; y < img_->height; ++y) {
      for (int32_t x = 0; x < img_->width; ++x) at(plane, x, y) = f(x, y);
    }
  }

 private:
  CvxMemHandle mem_;
  PlanarImage* img_ = nullptr;
};

}  // namespace vtrtest

#endif  // TESTS_IMAGE_TEST_IMAGE_H_
