// train_mine.h: negatives mined from the face-free photos by the detector's
// own scan: fdDetect prepares the working image and skin mask, and a search
// of the trainer's own runs every pyramid level as the search does (level
// image, integrals, block means, position table, norms) and evaluates every
// skin-coloured window with the view-0 granule cascade in the rotations of
// orientation mode 2.
#ifndef FACETRAIN_TRAIN_MINE_H_
#define FACETRAIN_TRAIN_MINE_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "train_common.h"

namespace ft {

struct Photo {
  std::string name;
  Image rgb;
  std::unique_ptr<Nv21> nv21;
};

// A verification patch about a window the granule cascade passed, and the
// rotation it passed in.
struct Patch {
  uint8_t px[50 * 50];
  int32_t rotation;
};

// Windows that pass the view-0 granule cascade of `cascades` (with `all`
// every window with a norm), counted per photo.
std::vector<int64_t> countPasses(const std::vector<Photo>& photos,
                                 const std::vector<std::vector<uint8_t>>& cascades, bool all,
                                 int32_t threads);

// The passing windows whose hash (seed, photo, level, position, rotation)
// falls below rate x 2^32, turned upright, 20 x 20, in photo order.
std::vector<Image> collectWindows(const std::vector<Photo>& photos,
                                  const std::vector<std::vector<uint8_t>>& cascades, bool all,
                                  uint32_t seed, double rate, int32_t threads);

// The verification patches of the passing windows chosen the same way.
std::vector<Patch> collectPatches(const std::vector<Photo>& photos,
                                  const std::vector<std::vector<uint8_t>>& cascades,
                                  uint32_t seed, double rate, int32_t threads);

}  // namespace ft

#endif  // FACETRAIN_TRAIN_MINE_H_
