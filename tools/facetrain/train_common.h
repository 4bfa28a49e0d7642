// train_common.h: what the face detector's trainer and its measurement share:
// images read from PGM and PPM files, NV21 copies the detector reads, the
// augmented face crops, a fixed-order thread pool, and the cascade set the
// trainer writes.
#ifndef FACETRAIN_TRAIN_COMMON_H_
#define FACETRAIN_TRAIN_COMMON_H_

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "facedetect/face_detect.h"
#include "fdcascade/cascade_tools.h"

namespace ft {

// An 8-bit image: one byte a pixel (grey) or three (red, green, blue).
struct Image {
  int32_t w = 0, h = 0, channels = 1;
  std::vector<uint8_t> px;
  uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * w + x]; }
};

// PGM (P5) and PPM (P6) files of 8-bit samples; false when unreadable.
bool readImage(const std::string& path, Image* out);
bool writePgm(const std::string& path, const Image& img);

// An NV21 copy of a colour (or grey) image, even-sized, with its record.
struct Nv21 {
  explicit Nv21(const Image& rgb);
  std::vector<uint8_t> bytes;
  PlanarImage img{};
};

// A fixed generator (the cascade tools' own) and uniform reals from it.
struct Random {
  explicit Random(uint32_t seed) : rng(seed) {}
  double uniform() { return (rng.next() >> 8) * (1.0 / 16777216.0); }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int32_t below(int32_t n) { return rng.below(n); }
  uint32_t next() { return rng.next(); }
  fdc::Rng rng;
};

// A hash of a few words, for choices that must not depend on the order in
// which threads meet them.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0);

// The crops' variants: a side x side upright window of one of them (or of a
// blend of two), scaled, shifted, turned a little, mirrored, with gamma,
// contrast, blur and noise. Crop pixel centres lie at c + 0.5; the window
// covers the whole crop at scale 1 and keeps the crop's edge pixels beyond.
Image augmentedWindow(const std::vector<Image>& crops, int32_t side, Random& rng);

// Runs body(i) for i in [0, n) on `threads` threads; results must be stored
// by index so that the outcome does not depend on the thread count.
void parallelFor(int32_t n, int32_t threads, const std::function<void(int32_t)>& body);

// Turns the window at (x, y) of side n of a w-pitch image back to upright as
// rotation r (1 to 4) of the detector reads it: out(u, v) = in(map(u, v)).
Image turnedWindow(const uint8_t* data, int32_t pitch, int32_t x, int32_t y, int32_t n,
                   int32_t r);

// The ten cascades in loading order with trained view 0 of both kinds and
// the quiet placeholders (no window passes) for views 1 to 4.
std::vector<std::vector<uint8_t>> cascadeSet(const fdc::CascadeA& a0, const fdc::CascadeB& b0);

// Detector result boxes of one image, in image pixels.
struct Found {
  std::vector<FaceRect> boxes;
  std::vector<int32_t> codes;
};
// fdDetect as the alternative engine runs it (mode 2, scale 16, 5 faces)
// with the given cascades (null: the built-in ones).
Found detectFaces(const Image& rgb, const uint8_t* const* cascades);

}  // namespace ft

#endif  // FACETRAIN_TRAIN_COMMON_H_
