// call_fixture.h: whole calls through the exported functions: a burst in a
// caller's frame set, a handle whose pool is checked for blocks left after
// each call, output images between guard bytes, and plane statistics.
#ifndef TESTS_MULTIEXPOSURE_CALL_FIXTURE_H_
#define TESTS_MULTIEXPOSURE_CALL_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/burst.h"
#include "engine/handle.h"
#include "image/image.h"
#include "multiexposure/pipeline.h"
#include "support/memory.h"
#include "vantrel_hdr.h"

namespace vtrtest {

// The caller's frame set of a burst: count and the records, one block.
class CallSet {
 public:
  explicit CallSet(Burst& burst) : CallSet(burst.data(), burst.count()) {}
  CallSet(const PlanarImage* frames, int32_t count)
      : bytes_(offsetof(FrameSet, frames) + size_t(count > 0 ? count : 0) * sizeof(PlanarImage)) {
    set()->count = count;
    for (int32_t i = 0; i < count; ++i) set()->frames[i] = frames[i];
  }
  FrameSet* set() { return reinterpret_cast<FrameSet*>(bytes_.data()); }
  PlanarImage& frame(int32_t i) { return set()->frames[i]; }

 private:
  std::vector<uint8_t> bytes_;
};

// A handle of a mode, with its engine's stage table when one is given. Each
// call records the set, runs VTR_HDR_Process and expects the pool to hold
// what it held before; the heap path must hold no more blocks after
// VTR_HDR_Uninit than before VTR_HDR_Init.
class Handle {
 public:
  explicit Handle(uint32_t mode = HDR_MODE_DEFAULT, const HdrStageTable* stages = nullptr)
      : heapBefore_(CvxTestLiveBlocks(nullptr)) {
    rc_ = VTR_HDR_Init(&h_, mode);
    EXPECT_EQ(rc_, HDR_OK);
    if (rc_ == HDR_OK && mode != HDR_MODE_ENGINE2) h_->engine->stages = stages;
    baseline_ = rc_ == HDR_OK ? CvxTestLiveBlocks(h_->memory) : 0;
  }
  ~Handle() {
    if (h_ != nullptr) {
      EXPECT_EQ(VTR_HDR_Uninit(&h_), HDR_OK);
    }
    EXPECT_EQ(CvxTestLiveBlocks(nullptr), heapBefore_) << "heap blocks left after Uninit";
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool ok() const { return rc_ == HDR_OK; }
  HdrHandle* get() { return h_; }
  HdrEngine* engine() { return h_->engine; }
  CvxMemHandle mem() { return h_->memory; }
  void setStages(const HdrStageTable* stages) { h_->engine->stages = stages; }

  int32_t process(FrameSet* set, PlanarImage* out, const HdrUserParams& params = {20, -10, 0},
                  const HdrFaceInput* faces = nullptr) {
    EXPECT_EQ(VTR_HDR_PreProcess(h_, set, 0), HDR_OK);
    const int32_t rc = VTR_HDR_Process(h_, &params, faces, out);
    EXPECT_EQ(CvxTestLiveBlocks(h_->memory), baseline_) << "pool blocks left by the call";
    return rc;
  }

 private:
  HdrHandle* h_ = nullptr;
  int32_t rc_ = -1;
  int64_t baseline_ = 0;
  int64_t heapBefore_ = 0;
};

// An image in one heap block of exactly its planes' bytes, between guard
// bytes that must keep their pattern. Filled with a byte pattern of its own.
class GuardedImage {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA7;

  GuardedImage(int32_t w, int32_t h, uint32_t format, uint8_t fill = 0x5C) {
    int32_t rows[3] = {0, 0, 0};
    imgSetLayout(&img_, w, h, format, rows);
    size_t bytes = 0;
    for (int p = 0; p < 3; ++p) bytes += size_t(img_.pitch[p]) * size_t(rows[p]);
    bytes_ = bytes;
    block_.reset(static_cast<uint8_t*>(std::malloc(bytes + 2 * kGuard)));
    std::memset(block_.get(), kGuardByte, kGuard);
    std::memset(block_.get() + kGuard + bytes, kGuardByte, kGuard);
    uint8_t* base = block_.get() + kGuard;
    for (size_t i = 0; i < bytes; ++i) base[i] = uint8_t(fill + i * 7);
    size_t offset = 0;
    for (int p = 0; p < 3; ++p) {
      img_.plane[p] = img_.pitch[p] != 0 ? base + offset : nullptr;
      offset += size_t(img_.pitch[p]) * size_t(rows[p]);
    }
    initial_.assign(base, base + bytes);
  }
  PlanarImage* get() { return &img_; }
  bool guardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (block_.get()[i] != kGuardByte || block_.get()[kGuard + bytes_ + i] != kGuardByte) {
        return false;
      }
    }
    return true;
  }
  bool untouched() const {
    return std::memcmp(block_.get() + kGuard, initial_.data(), bytes_) == 0;
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  PlanarImage img_{};
  std::unique_ptr<uint8_t, Free> block_;
  size_t bytes_ = 0;
  std::vector<uint8_t> initial_;
};

// The visible bytes of an image's planes (width x height luma; NV chroma
// width x height / 2), row by row, whatever the pitches.
inline std::vector<uint8_t> VisibleNv(const PlanarImage& f) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* row = f.plane[0] + int64_t(y) * f.pitch[0];
    v.insert(v.end(), row, row + f.width);
  }
  for (int32_t y = 0; y < f.height / 2; ++y) {
    const uint8_t* row = f.plane[1] + int64_t(y) * f.pitch[1];
    v.insert(v.end(), row, row + f.width);
  }
  return v;
}

// Mean luma of plane 0 over [x0, x1) x [y0, y1).
inline double MeanLuma(const PlanarImage& f, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) sum += f.plane[0][int64_t(y) * f.pitch[0] + x];
  }
  const int64_t n = int64_t(x1 - x0) * (y1 - y0);
  return n > 0 ? double(sum) / double(n) : 0.0;
}

// Mean absolute luma difference of two frames over [x0, x1) x [y0, y1).
inline double MeanLumaDiff(const PlanarImage& a, const PlanarImage& b, int32_t x0, int32_t x1,
                           int32_t y0, int32_t y1) {
  int64_t sum = 0;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      sum += std::abs(int32_t(a.plane[0][int64_t(y) * a.pitch[0] + x]) -
                      int32_t(b.plane[0][int64_t(y) * b.pitch[0] + x]));
    }
  }
  const int64_t n = int64_t(x1 - x0) * (y1 - y0);
  return n > 0 ? double(sum) / double(n) : 0.0;
}

}  // namespace vtrtest

#endif  // TESTS_MULTIEXPOSURE_CALL_FIXTURE_H_
