// ghost_fixture.h: an engine prepared by frame preparation on a synthetic
// burst, for the ghost-detection tests, with the fields the face stage would
// set filled by hand; and small hand-made thumbnails for the per-pixel rules.
#ifndef TESTS_ALIGN_GHOST_FIXTURE_H_
#define TESTS_ALIGN_GHOST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "align/ghost.h"
#include "engine/burst.h"
#include "engine/engine.h"
#include "engine/prepared_engine.h"
#include "image/image.h"

namespace vtrtest {

constexpr double kGhostDarkGain = 0.45, kGhostRefGain = 0.8, kGhostBrightGain = 1.3;

// A prepared engine at ghost level 8 (the level of mode 0) whose stage can
// be run.
class GhostEngine : public PreparedEngine {
 public:
  explicit GhostEngine(uint32_t mode = HDR_MODE_DEFAULT) : PreparedEngine(mode, size_t(40) << 20) {
    get()->level = 8;
  }
  int32_t detect() { return gstDetectGhosts(mem(), get()); }
};

// Cells of a u8 cell plane that are set.
inline int64_t SetCells(const uint8_t* plane, int64_t cells) {
  int64_t n = 0;
  for (int64_t i = 0; i < cells; ++i) n += plane[i] != 0;
  return n;
}

// Whether the u16 plane of h rows of pitch entries is zero in every entry.
inline bool AllZero16(const uint16_t* plane, int64_t entries) {
  for (int64_t i = 0; i < entries; ++i) {
    if (plane[i] != 0) return false;
  }
  return true;
}

// A YUV444P image held by the test with the given pitch (at least w).
struct OwnedThumb {
  PlanarImage image{};
  std::vector<uint8_t> pixels;
  OwnedThumb(int32_t w, int32_t h, int32_t pitch, uint8_t luma, uint8_t chroma = 128) {
    pixels.assign(size_t(pitch) * h * 3, chroma);
    image.format = IMG_FMT_YUV444P;
    image.width = w;
    image.height = h;
    for (int k = 0; k < 3; ++k) {
      image.plane[k] = pixels.data() + size_t(k) * pitch * h;
      image.pitch[k] = pitch;
    }
    std::memset(image.plane[0], luma, size_t(pitch) * h);
  }
  uint8_t& at(int32_t k, int32_t x, int32_t y) {
    return image.plane[k][size_t(y) * image.pitch[k] + x];
  }
};

// A burst of two or three frames whose darkest frame shows a flat square at
// (darkX, y) while the others show it at (refX, y); sides in frame pixels.
struct MovingSquare {
  static constexpr int32_t kSide = 128;
  static constexpr int32_t kLuma = 180;
  Scene scene{3};
  Burst burst;
  MovingSquare(int32_t w, int32_t h, int32_t frames, int32_t refX = 128, int32_t darkX = 320,
               int32_t y = 128)
      : burst(scene, Views(frames), w, h, IMG_FMT_NV21) {
    Paint(burst.frames[0], darkX, y, kGhostDarkGain);
    Paint(burst.frames[1], refX, y, kGhostRefGain);
    if (frames == 3) Paint(burst.frames[2], refX, y, kGhostBrightGain);
  }
  static std::vector<View> Views(int32_t frames) {
    std::vector<View> v = {View{kGhostDarkGain}, View{kGhostRefGain}};
    if (frames == 3) v.push_back(View{kGhostBrightGain});
    return v;
  }
  static void Paint(OwnedFrame& f, int32_t x0, int32_t y0, double gain) {
    const uint8_t v = uint8_t(kLuma * gain);
    for (int32_t y = y0; y < y0 + kSide; ++y) {
      for (int32_t x = x0; x < x0 + kSide; ++x)
        f.image.plane[0][size_t(y) * f.image.pitch[0] + x] = v;
    }
  }
};

}  // namespace vtrtest

#endif  // TESTS_ALIGN_GHOST_FIXTURE_H_
