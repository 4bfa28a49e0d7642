// train_boost.h: real AdaBoost with 48-bin look-up tables, one stage at a
// time. A feature maps every sample to a bin; the stage keeps per sample its
// label, weight and sum of table values, and its threshold keeps nearly all
// faces.
#ifndef FACETRAIN_TRAIN_BOOST_H_
#define FACETRAIN_TRAIN_BOOST_H_

#include <stdint.h>

#include <cstdio>
#include <vector>

#include "facedetect/cascade.h"

namespace ft {

// Table value of one unit of half the log-odds.
constexpr double kTableUnit = 4096.0;
// Each feature adds this share of its log-odds (shrinkage), at most kTableCap
// units a bin: many small steps generalise better from few faces.
constexpr double kShrink = 0.7;
constexpr double kTableCap = 2.0;

// The samples of one stage: the training faces first (label +1), then the
// rest (-1), then validation faces that only receive sums: the threshold
// is set on them, so that it holds for faces the features did not see.
struct StageSet {
  std::vector<int8_t> label;
  std::vector<double> weight;
  std::vector<int32_t> sum;  // table values summed so far
  int32_t faces = 0;
  int32_t others = 0;
  int32_t validation = 0;

  // Balanced weights: half for the faces, half for the rest.
  void reset(int32_t faceCount, int32_t otherCount, int32_t validationCount);
  int32_t size() const { return int32_t(label.size()); }
};

// Z = sum over bins of sqrt(W+ W-) for the bins of every sample: lower is a
// better feature.
double zOf(const uint8_t* bins, const StageSet& set);

// The feature's table: half the log of the weighted face / non-face ratio
// per bin, lightly smoothed along the bins, shrunk and capped, in
// kTableUnit.
void tableOf(const uint8_t* bins, const StageSet& set, int16_t table[FD_TABLE_BINS]);

// Adds the feature's table values to every sample's sum and reweights:
// w = exp(-label x sum / kTableUnit), normalised.
void applyTable(const uint8_t* bins, const int16_t table[FD_TABLE_BINS], StageSet* set);

// The stage threshold that keeps `keep` of the validation faces (or of the
// training faces without them) passing: margin sum - threshold of 1 or more.
int32_t stageThreshold(const StageSet& set, double keep);

// The offset and scale that map the pre-scale values a (the response times
// the norm, >> 14) of a subsample linearly from their 1st to 99th
// percentile onto bins 0 to 47: bin = ((a - lo) x scale + 2^20) >> 21.
void binMapping(std::vector<int32_t> a, int32_t* offset14, int32_t* scale);

// What a training run reports per stage.
struct StageReport {
  int32_t faces = 0;      // faces in the stage's set
  int32_t negatives = 0;  // negatives in the stage's set
  int64_t passing = 0;    // windows of the photos passing the stages before it
  double faceRate = 0;    // faces of the set it passes
  double negativeRate = 0;  // negatives of the set it passes
};

// Ends stage k of `features` features with its threshold: the training
// faces it passes go to the next stage (*faces) and so do the validation
// faces (*validation); `all` holds the stage's samples in StageSet order.
// Reports and prints what it kept.
template <typename Sample>
StageReport endStage(const char* kind, size_t k, int32_t features, const StageSet& stage,
                     int32_t threshold, const std::vector<Sample>& all, int64_t passingBefore,
                     std::vector<Sample>* faces, std::vector<Sample>* validation) {
  int32_t keptFaces = 0, keptNeg = 0;
  std::vector<Sample> next, nextValidation;
  for (int32_t i = 0; i < stage.size(); ++i) {
    const bool pass = stage.sum[size_t(i)] - threshold >= 1;
    if (i < stage.faces) {
      if (pass) next.push_back(all[size_t(i)]);
    } else if (i < stage.faces + stage.others) {
      keptNeg += pass;
    } else {
      keptFaces += pass;
      if (pass) nextValidation.push_back(all[size_t(i)]);
    }
  }
  StageReport r;
  r.faces = stage.validation;
  r.negatives = stage.others;
  r.passing = passingBefore;
  r.faceRate = double(keptFaces) / double(stage.validation);
  r.negativeRate = stage.others == 0 ? 0.0 : double(keptNeg) / double(stage.others);
  printf("%s stage %2zu: %3d features, %5d faces kept %.4f, %5d negatives (of %lld windows) "
         "passing %.4f\n",
         kind, k, features, r.faces, r.faceRate, r.negatives, static_cast<long long>(passingBefore),
         r.negativeRate);
  fflush(stdout);
  *faces = std::move(next);
  *validation = std::move(nextValidation);
  return r;
}

}  // namespace ft

#endif  // FACETRAIN_TRAIN_BOOST_H_
