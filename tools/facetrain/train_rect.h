// train_rect.h: training the view-0 rectangle cascade (kind A) of the
// verification: windows of the five patch scales, responses, norms and bins
// by the detector's own code, the Part's stage sizes, negatives from the
// verification patches of windows the granule cascade passes in the photos.
#ifndef FACETRAIN_TRAIN_RECT_H_
#define FACETRAIN_TRAIN_RECT_H_

#include <vector>

#include "train_granule.h"

namespace ft {

fdc::CascadeA trainRectCascade(const std::vector<Image>& crops, const std::vector<Patch>& patches,
                               const TrainOptions& options, std::vector<StageReport>* report);

// Share of augmented windows of the crops (every scale) that the cascade
// passes.
double rectHitRate(const fdc::CascadeA& cascade, const std::vector<Image>& crops, int32_t windows,
                   uint32_t seed, int32_t threads);

}  // namespace ft

#endif  // FACETRAIN_TRAIN_RECT_H_
