// fuzz_input.h: what the fuzz targets share: a reader that turns the
// fuzzer's bytes into arguments, image records whose planes are separate heap
// blocks of exactly the size their pitch and format imply (so any overrun
// lands outside a block), and the live-block check that ends every run.
#ifndef TESTS_FUZZ_FUZZ_INPUT_H_
#define TESTS_FUZZ_FUZZ_INPUT_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "image/image.h"
#include "platform/corvex.h"
#include "platform/corvex_test.h"
#include "support/random.h"
#include "vantrel_hdr.h"

namespace vtrfuzz {

// Largest plane a target hands to the library; a larger one is passed as a
// null plane, so huge sizes are still argued about but never allocated.
constexpr int64_t kMaxPlaneBytes = int64_t(1) << 20;

// Reads arguments from the fuzzer's bytes; past the end every read is 0,
// which every target takes as the plain case (no fault injected, no plane
// dropped, a well-formed call).
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  int32_t i32() { return int32_t(u32()); }
  bool flag() { return (byte() & 1) != 0; }
  // lo..hi inclusive (hi - lo below 2^32).
  int32_t range(int32_t lo, int32_t hi) {
    const uint64_t span = uint64_t(int64_t(hi) - lo) + 1;
    return int32_t(int64_t(lo) + int64_t(u32() % span));
  }
  template <typename T, size_t N>
  T pick(const T (&list)[N]) {
    return list[byte() % N];
  }

  // A size: mostly small, now and then larger, zero, odd or absurd.
  int32_t dim(int32_t small = 48) {
    const uint8_t b = byte();
    if (b < 200) return b % (small + 1);
    if (b < 232) return range(0, 4 * small);
    static const int32_t kOdd[] = {-1, -2, -100, 1, 2, 3, 65535, 65536, 100000, 1 << 20,
                                   INT32_MAX, INT32_MIN, INT32_MAX / 2, 46341};
    return pick(kOdd);
  }
  // A coordinate near 0..limit, sometimes outside it or absurd.
  int32_t coord(int32_t limit) {
    const uint8_t b = byte();
    if (b >= 220) return i32();
    const int32_t lo = limit < 0 ? limit : -2;
    return range(lo, limit < INT32_MAX - 2 ? limit + 2 : INT32_MAX);
  }
  // A rectangle with corners near the w x h image, sometimes outside or absurd.
  ImgRect rect(int32_t w, int32_t h) {
    const int32_t left = coord(w), top = coord(h);
    return ImgRect{left, top, coord(w), coord(h)};
  }
  // A pixel format: every code the header names, some near misses, or any word.
  uint32_t format() {
    static const uint32_t kFormats[] = {
        IMG_FMT_YUYV,         IMG_FMT_YUV420P,      IMG_FMT_YUV422P,      IMG_FMT_YUV444P,
        IMG_FMT_GRAY8,        IMG_FMT_NV12,         IMG_FMT_NV21,         IMG_FMT_NV16,
        IMG_FMT_GRAY16,       IMG_FMT_BAYER16_RGGB, IMG_FMT_BAYER16_GRBG, IMG_FMT_BAYER16_GBRG,
        IMG_FMT_BAYER16_BGGR, IMG_FMT_PACKED48,     0x301,                0x302,
        0x401,                0x502,                0x602,                0x604,
        0x0,                  0xD05,                0x7FF,                0xFFFFFFFF};
    const uint8_t b = byte();
    return b < 248 ? kFormats[b % (sizeof kFormats / sizeof kFormats[0])] : u32();
  }
  // The heap, a small pool, or one of them with the n-th allocation failing.
  CvxMemHandle memory(CvxMemHandle pool) {
    const uint8_t b = byte();
    if ((b & 0xF0) == 0xF0) CvxTestFailNthAlloc(1 + (b & 7));
    return (b & 1) != 0 ? pool : nullptr;
  }
  uint32_t seed() { return u32(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Fills n bytes: noise, a flat level, a ramp or saturated values, so that
// both the general and the saturated paths of the kernels are reached.
inline void fillBytes(uint8_t* p, int64_t n, uint32_t seed) {
  vtrtest::Rng rng(seed);
  const uint32_t kind = seed % 4;
  const uint8_t level = uint8_t(seed >> 8);
  for (int64_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: p[i] = uint8_t(rng.next() >> 24); break;
      case 1: p[i] = level; break;
      case 2: p[i] = uint8_t(i * 7 + (i >> 5)); break;
      default: p[i] = (rng.next() >> 31) != 0 ? 255 : 0; break;
    }
  }
}

// One heap block of exactly bytes (0 for a non-positive count), filled.
inline uint8_t* exactBlock(int64_t bytes, uint32_t seed) {
  if (bytes < 0) bytes = 0;
  uint8_t* p = static_cast<uint8_t*>(malloc(size_t(bytes)));
  if (p == nullptr && bytes != 0) abort();
  fillBytes(p, bytes, seed);
  return p;
}

// An image record laid out for its format and size, then given the input's
// pitch changes (short, zero, negative, padded or any value) and missing
// planes. Each plane present is its own block of pitch x rows bytes, the rows
// being the format's for that plane; planes past the format's are null.
// A well-formed image keeps its layout and every plane that fits.
enum class Shape { kAny, kWellFormed };

class Image {
 public:
  Image(Input& in, int32_t width, int32_t height, uint32_t format,
        int64_t maxPlane = kMaxPlaneBytes, Shape shape = Shape::kAny) {
    memset(&img_, 0, sizeof img_);
    int32_t rows[3] = {0, 0, 0};
    if (imgSetLayout(&img_, width, height, format, rows) != HDR_OK) {
      img_.format = format;
      img_.width = width;
      img_.height = height;
      img_.pitch[0] = width;
      rows[0] = height > 0 ? height : 0;
    }
    const bool any = shape == Shape::kAny;
    const bool distort = any && (in.byte() & 3) == 3;
    for (int i = 0; i < 3; ++i) {
      if (distort) img_.pitch[i] = distortPitch(in, img_.pitch[i]);
      const int64_t bytes = int64_t(img_.pitch[i]) * rows[i];
      const bool used = i == 0 || rows[i] > 0;
      const bool dropped = any && (in.byte() & 15) == 15;
      if (!used || dropped || bytes > maxPlane) continue;
      blocks_[i] = exactBlock(bytes, in.seed());
      img_.plane[i] = blocks_[i];
    }
  }
  ~Image() {
    for (uint8_t* p : blocks_) free(p);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  PlanarImage* get() { return &img_; }

 private:
  // In 64 bits, wrapped back to 32 like a caller's arithmetic would.
  static int32_t distortPitch(Input& in, int32_t pitch) {
    int64_t p = pitch;
    switch (in.byte() % 6) {
      case 0: p -= in.range(1, 4); break;
      case 1: p = 0; break;
      case 2: p = -p; break;
      case 3: p += in.range(1, 64); break;
      case 4: p = in.i32(); break;
      default: break;
    }
    return int32_t(uint32_t(uint64_t(p)));
  }

  PlanarImage img_;
  uint8_t* blocks_[3] = {nullptr, nullptr, nullptr};  // as allocated, whatever the record says later
};

// A heap block of count elements of T, exactly sized.
template <typename T>
class Buffer {
 public:
  Buffer(int64_t count, uint32_t seed)
      : p_(reinterpret_cast<T*>(exactBlock(count < 0 ? 0 : count * int64_t(sizeof(T)), seed))) {}
  ~Buffer() { free(p_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  T* get() const { return p_; }

 private:
  T* p_;
};

// A pool over a block of its own for targets that draw from a manager;
// under AddressSanitizer its free bytes are poisoned.
inline CvxMemHandle sharedPool() {
  static uint8_t* block = static_cast<uint8_t*>(malloc(size_t(16) << 20));
  static CvxMemHandle pool = CvxMemMgrCreate(block, size_t(16) << 20);
  return pool;
}

// Aborts (a finding) when a run leaves blocks live on the heap path or in
// the pool; disarms the failure hook.
class LiveCheck {
 public:
  explicit LiveCheck(CvxMemHandle pool = sharedPool())
      : pool_(pool), heap_(CvxTestLiveBlocks(nullptr)), pooled_(CvxTestLiveBlocks(pool)) {}
  ~LiveCheck() {
    CvxTestFailNthAlloc(0);
    const int64_t heap = CvxTestLiveBlocks(nullptr), pooled = CvxTestLiveBlocks(pool_);
    if (heap != heap_ || pooled != pooled_) {
      fprintf(stderr, "live blocks after the run: heap %lld (was %lld), pool %lld (was %lld)\n",
              (long long)heap, (long long)heap_, (long long)pooled, (long long)pooled_);
      abort();
    }
  }
  LiveCheck(const LiveCheck&) = delete;
  LiveCheck& operator=(const LiveCheck&) = delete;

 private:
  CvxMemHandle pool_;
  int64_t heap_;
  int64_t pooled_;
};

}  // namespace vtrfuzz

#endif  // TESTS_FUZZ_FUZZ_INPUT_H_
