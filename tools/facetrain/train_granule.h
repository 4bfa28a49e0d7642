// train_granule.h: training the view-0 granule cascade (kind B) of the
// search: every granule mean, norm and bin by the detector's own code, the
// Part's stage sizes, negatives mined by the detector's scan.
#ifndef FACETRAIN_TRAIN_GRANULE_H_
#define FACETRAIN_TRAIN_GRANULE_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "train_boost.h"
#include "train_common.h"
#include "train_mine.h"

namespace ft {

struct TrainOptions {
  uint32_t seed = 26;
  int32_t threads = 8;
  int32_t faceWindows = 4000;  // augmented face windows per cascade
  int32_t negatives = 6000;    // mined windows per stage
  double keepB = 0.9975;       // validation faces a granule stage keeps
  double keepA = 0.9975;       // and a rectangle stage
};

// The view-0 granule cascade; the last line of log says how it went.
fdc::CascadeB trainGranuleCascade(const std::vector<Image>& crops, const std::vector<Photo>& photos,
                                  const TrainOptions& options, std::vector<StageReport>* report);

// Share of augmented windows of the crops (side 20) that pass the cascade.
double granuleHitRate(const fdc::CascadeB& cascade, const std::vector<Image>& crops,
                      int32_t windows, uint32_t seed, int32_t threads);

}  // namespace ft

#endif  // FACETRAIN_TRAIN_GRANULE_H_
