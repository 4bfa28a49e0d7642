// train_rect.cc: the rectangle cascade: samples at five scales, the feature
// search and the stages.
#include "train_rect.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "facedetect/feature_eval.h"
#include "facedetect/integral.h"
#include "facedetect/verify.h"
#include "train_boost.h"

namespace ft {

namespace {

// The static n is there for its initialiser, which fills the table once; C++ makes other threads
// wait for it on the first call. The cast to void only quiets the warning about an unused
// variable.
const FdWindowScale* windowScales() {
  static FdWindowScale scales[FD_MODEL_SCALES];
  static const int32_t n = fdWindowScales(FD_MODEL_SCALES, scales);
  (void)n;
  return scales;
}

// A patch window as the rectangle cascade sees it: its scale index, its
// exact integral ((W + 1) x (W + 1)) and its norm.
struct SampleA {
  // Picks both the window side and the row of Candidate::words to read.
  int32_t j;
  int32_t norm;
  // Row by row with pitch W + 1; the first row and column stay 0, so sums at the border need no
  // special case.
  std::vector<int32_t> integral;
};

// The sample of an upright window of side W_j; norm 0 for a flat one.
SampleA sampleOf(const Image& win, int32_t j) {
  const int32_t W = win.w, p = W + 1;
  SampleA s;
  s.j = j;
  s.integral.assign(size_t(p) * p, 0);
  std::vector<int64_t> sq(size_t(p) * p, 0);
  for (int32_t y = 0; y < W; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const int32_t v = win.px[size_t(y) * W + x];
      const size_t at = size_t(y + 1) * p + x + 1;
      // Each entry is the sum of all pixels above and to the left. Pixels 1 2 over 3 4 give 1 and
      // 3, then 4 and 4 + 4 + 3 - 1 = 10.
      s.integral[at] = v + s.integral[at - 1] + s.integral[at - p] - s.integral[at - p - 1];
      sq[at] = int64_t(v) * v + sq[at - 1] + sq[at - p] - sq[at - p - 1];
    }
  // The normalisation square of the scale, as fdSetWindowCornersA sets it.
  const double scale = fdPatchScale(j);
  // The square leaves out a border of about one unscaled pixel. With a window of 20, a scale of
  // 1.5 would give m = 2 and b = 2 + 27 = 29.
  const int32_t m = int32_t(scale + 0.5), b = m + int32_t(0.5 + (FD_WINDOW - 2) * scale);
  auto box = [&](const auto& I) { return int64_t(I[size_t(m) * p + m]) - I[size_t(m) * p + b] -
                                         I[size_t(b) * p + m] + I[size_t(b) * p + b]; };
  // 64 bits are needed: a 40 x 40 square of white pixels has the sum 408000, whose square is about
  // 1.7e11.
  const int64_t area = int64_t(b - m) * (b - m);
  const int64_t sum = box(s.integral);
  // This is the variance times the area squared, which keeps it in whole numbers: pixels 1, 2, 3,
  // 4 give 30 * 4 - 10 * 10 = 20. It is 0 only when all pixels are equal.
  const int64_t v = box(sq) * area - sum * sum;
  s.norm = v < 1 ? 0 : fdNormOfVariance(v);
  return s;
}

// A candidate feature with its words at every scale (pitch W_j + 1).
struct Candidate {
  fdc::FeatureA f;
  int32_t words[FD_MODEL_SCALES][6];
  // The score from zOf, lower is better; the start value loses to any real score.
  double z = 1e300;
  // Set by binsOf; offset14 counts in units of 2^14.
  int32_t offset14 = 0, scale = 0;
};

// Works out the words for every scale, as one feature must serve them all. It returns false at the
// first scale where the kind has no valid parts, with the later words unset, so such a candidate
// must be thrown away.
bool prepare(Candidate* c) {
  for (int32_t j = 0; j < FD_MODEL_SCALES; ++j) {
    const FdWindowScale& ws = windowScales()[j];
    FdPartsA parts;
    if (fdKindAParts(c->f.kind, c->f.rects, ws.f, &parts) == 0) return false;
    fdClampParts(&parts, ws.side);
    // The pitch of side + 1 has to match SampleA::integral, or the words would point at the wrong
    // sums.
    fdPartsWords(parts, ws.side, 1, ws.side + 1, c->words[j]);
  }
  return true;
}

inline int32_t responseOf(const Candidate& c, const SampleA& s) {
  return fdResponseA(s.integral.data(), c.f.kind, c.words[s.j], 1);
}

// Fits the bin mapping on part of the samples, stores it in the candidate and then bins every
// sample with it. The bins keep the order of the samples, on which StageSet relies.
void binsOf(Candidate* c, const std::vector<SampleA>& samples, std::vector<uint8_t>* bins) {
  const int32_t n = int32_t(samples.size());
  // 14000 samples give a step of 4, so 3500 values shape the mapping; below 6000 all of them do.
  const int32_t step = n > 3000 ? n / 3000 : 1;
  std::vector<int32_t> a;
  // The shift by 14 brings the values to the unit of offset14, which is shifted back for
  // fdTableBin below.
  for (int32_t i = 0; i < n; i += step)
    a.push_back(fdWrapMul(responseOf(*c, samples[size_t(i)]), samples[size_t(i)].norm) >> 14);
  binMapping(a, &c->offset14, &c->scale);
  bins->resize(size_t(n));
  for (int32_t i = 0; i < n; ++i)
    (*bins)[size_t(i)] = uint8_t(fdTableBin(responseOf(*c, samples[size_t(i)]),
                                            samples[size_t(i)].norm, c->offset14 << 14, c->scale));
}

// Candidate kinds: mostly the light ones, few of kind 7 (six words at
// every scale and rotation).
constexpr int32_t kKindWeights[FD_KINDS] = {18, 18, 12, 12, 10, 8, 2, 6, 6, 4, 4};

// Walks down the weights, which add up to 100. A draw of 40 loses 18 and 18, and the 4 left is
// under 12, so it gives kind 3.
int32_t pickKind(Random& rng) {
  int32_t v = rng.below(100);
  for (int32_t k = 0; k < FD_KINDS; ++k) {
    if (v < kKindWeights[k]) return k + 1;
    v -= kKindWeights[k];
  }
  return 1;
}

Candidate searchFeature(const std::vector<SampleA>& samples, const StageSet& set, Random& rng,
                        int32_t threads) {
  std::vector<Candidate> cands;
  // Drawn on one thread, so the order of random numbers is fixed; unusable features are drawn
  // again until there are 300.
  while (cands.size() < 300) {
    Candidate c;
    c.f = fdc::randomFeatureA(rng.rng, pickKind(rng));
    if (prepare(&c)) cands.push_back(c);
  }
  parallelFor(int32_t(cands.size()), threads, [&](int32_t i) {
    std::vector<uint8_t> bins;
    binsOf(&cands[size_t(i)], samples, &bins);
    cands[size_t(i)].z = zOf(bins.data(), set);
  });
  // The strict comparison keeps the lowest index on a tie, whichever thread scored it.
  size_t best = 0;
  for (size_t i = 1; i < cands.size(); ++i)
    if (cands[i].z < cands[best].z) best = i;
  return cands[best];
}

// The stage sum of a sample, from the records as the detector reads them
// (kind order: tables and offsets per feature).
bool passes(const fdc::CascadeA& cascade, const SampleA& s, size_t stages) {
  for (size_t k = 0; k < stages && k < cascade.stages.size(); ++k) {
    int32_t sum = 0;
    for (const fdc::FeatureA& f : cascade.stages[k].features) {
      Candidate c;
      c.f = f;
      prepare(&c);
      // trainRectCascade stores c as the base minus the offset, so this subtraction gives the
      // offset of the training back.
      sum += f.table[fdTableBin(responseOf(c, s), s.norm, FD_TABLE_OFFSET_BASE - f.c, f.d)];
    }
    // The sum must exceed the threshold: 101 passes a threshold of 100, and 100 does not.
    if (sum - cascade.stages[k].threshold < 1) return false;
  }
  return true;
}

std::vector<SampleA> faceSamples(const std::vector<Image>& crops, int32_t n, uint32_t seed,
                                 int32_t threads) {
  std::vector<SampleA> out;
  out.resize(size_t(n));
  parallelFor(n, threads, [&](int32_t i) {
    // Each sample has a generator seeded by its index, so neither threads nor neighbours affect
    // it. Scales take turns by index, which spreads the samples evenly over them.
    Random rng(mix(seed, uint32_t(i)));
    const int32_t j = i % FD_MODEL_SCALES;
    out[size_t(i)] = sampleOf(augmentedWindow(crops, windowScales()[j].side, rng), j);
  });
  // Flat windows never pass the verification: not samples.
  out.erase(std::remove_if(out.begin(), out.end(), [](const SampleA& s) { return s.norm == 0; }),
            out.end());
  return out;
}

// Windows of the patches that the first stages of `cascade` pass, at every
// scale and grid position of the verification, chosen by hash at `rate`,
// evaluated by the detector on its own patch integrals; with count, only
// counted.
std::vector<SampleA> patchWindows(const std::vector<Patch>& patches, const fdc::CascadeA& cascade,
                                  uint32_t seed, double rate, int32_t threads, int64_t* count) {
  std::vector<std::vector<uint8_t>> set = fdc::placeholderCascades();
  // Before the first stage there is nothing to evaluate, so every window with a norm counts as
  // passed.
  const bool all = cascade.stages.empty();
  if (!all) set[0] = fdc::writeCascadeA(cascade, false);
  const uint8_t* ptrs[10];
  for (int32_t i = 0; i < 10; ++i) ptrs[i] = set[size_t(i)].data();
  std::vector<std::vector<SampleA>> per(patches.size());
  std::vector<int64_t> counts(patches.size(), 0);
  std::atomic<int32_t> next(0);
  parallelFor(threads, threads, [&](int32_t) {
    // Each worker has its own detector, because the patch, its integrals and the window corners
    // are written into the context.
    FaceDetector* det = nullptr;
    if (fdInit(nullptr, &det, 2, 10, 5, ptrs) != FD_OK) return;
    FdContext* ctx = det->context;
    FdModel* model = ctx->verifyModels[0];
    for (int32_t i = next++; i < int32_t(patches.size()); i = next++) {
      const Patch& patch = patches[size_t(i)];
      for (int32_t y = 0; y < FD_PATCH; ++y)
        memcpy(ctx->patch->data + y * ctx->patch->step, patch.px + y * FD_PATCH, FD_PATCH);
      // Has to follow the copy of the patch and come before any window is judged, since the norms
      // and responses are read from these integrals.
      fdIntegralPatch(ctx->patch, ctx->patchIntegral, ctx->integralSq);
      for (int32_t j = 0; j < FD_MODEL_SCALES; ++j) {
        const int32_t W = windowScales()[j].side;
        fdSetWindowCornersA(model, fdPatchScale(j));
        int32_t lo, hi, step;
        fdVerifyGrid(j, W, &lo, &hi, &step);
        // The grid runs in 1/1024 pixel, so a step need not be whole: from 0, a step of 1536
        // visits 0, 2, 3, 5.
        for (int32_t yq = lo * 1024; ((yq + 512) >> 10) < hi; yq += step)
          for (int32_t xq = lo * 1024; ((xq + 512) >> 10) < hi; xq += step) {
            const int32_t x = (xq + 512) >> 10, y = (yq + 512) >> 10;
            int32_t score;
            const bool pass = all ? fdPatchWindowNorm(model, x, y, j) != 0
                                  : fdEvalRectCascade(model, x, y, patch.rotation, j, &score) == 1;
            if (!pass) continue;
            // Counted before the hash, so the total covers all passing windows and the caller can
            // work out a rate from it.
            ++counts[size_t(i)];
            if (count != nullptr) continue;
            if (rate < 1.0 && double(mix(seed, uint32_t(i), uint32_t(j), uint32_t(x << 8 | y))) >=
                                  rate * 4294967296.0)
              continue;
            // The sample gets an integral of its own from the upright window, so training needs
            // words for one orientation only.
            SampleA s = sampleOf(turnedWindow(patch.px, FD_PATCH, x, y, W, patch.rotation), j);
            if (s.norm != 0) per[size_t(i)].push_back(std::move(s));
          }
      }
    }
    fdUninit(nullptr, det);
  });
  std::vector<SampleA> out;
  if (count != nullptr) {
    *count = 0;
    for (int64_t c : counts) *count += c;
    return out;
  }
  // Patch order, not the order in which threads finished.
  for (std::vector<SampleA>& v : per)
    for (SampleA& s : v) out.push_back(std::move(s));
  return out;
}

}  // namespace

// Adds one stage at a time: negatives are windows that still pass the stages so far, features are
// boosted on them, and a threshold is set that keeps the share keepA of the validation faces.
fdc::CascadeA trainRectCascade(const std::vector<Image>& crops, const std::vector<Patch>& patches,
                               const TrainOptions& o, std::vector<StageReport>* report) {
  const std::vector<int32_t>& sizes = fdc::builtinStageSizes(0);
  std::vector<SampleA> faces = faceSamples(crops, o.faceWindows, mix(o.seed, 11), o.threads);
  // Same crops as the faces but another seed, so the augmentations differ.
  std::vector<SampleA> validation = faceSamples(crops, o.faceWindows / 2, mix(o.seed, 14), o.threads);
  fdc::CascadeA cascade;
  cascade.id = 0x46444100u;
  std::vector<SampleA> negatives;
  for (size_t k = 0; k < sizes.size(); ++k) {
    int64_t total = 0;
    // The first pass only counts, and the second collects at the rate found: 48000 passing windows
    // with 6000 wanted give 0.125.
    patchWindows(patches, cascade, 0, 1.0, o.threads, &total);
    const double rate = total > 0 ? std::min(1.0, double(o.negatives) / double(total)) : 1.0;
    std::vector<SampleA> mined =
        patchWindows(patches, cascade, mix(o.seed, 12, uint32_t(k)), rate, o.threads, nullptr);
    // When the patches run dry, the hardest negatives so far carry on.
    if (mined.size() < 1000) mined.insert(mined.end(), negatives.begin(), negatives.end());
    // Kept for the next stage, which falls back on this set if it finds fewer than 1000 windows
    // itself.
    negatives = mined;
    // Faces, negatives, validation: the order must agree with the counts given to stage.reset, as
    // the bins are matched by position.
    std::vector<SampleA> all = faces;
    all.insert(all.end(), negatives.begin(), negatives.end());
    all.insert(all.end(), validation.begin(), validation.end());
    StageSet stage;
    stage.reset(int32_t(faces.size()), int32_t(negatives.size()), int32_t(validation.size()));
    fdc::StageA out;
    for (int32_t t = 0; t < sizes[k]; ++t) {
      // Seeded by stage and feature number, so the draws do not hang on how many numbers earlier
      // searches used.
      Random rng(mix(o.seed, 13, uint32_t(k), uint32_t(t)));
      Candidate c = searchFeature(all, stage, rng, o.threads);
      std::vector<uint8_t> bins;
      // searchFeature drops its bins to save memory across 300 candidates, so the winner's are
      // made again.
      binsOf(&c, all, &bins);
      c.f.c = FD_TABLE_OFFSET_BASE - c.offset14 * (1 << 14);
      c.f.d = c.scale;
      // The table comes from the stage as it stands; applyTable then updates it, and the next
      // search works on the result.
      tableOf(bins.data(), stage, c.f.table);
      applyTable(bins.data(), c.f.table, &stage);
      out.features.push_back(c.f);
    }
    out.threshold = stageThreshold(stage, o.keepA);
    // Sorted only after boosting, since each feature was chosen in view of those before it. The
    // stage sum is the same in any order, so the threshold still holds.
    std::stable_sort(out.features.begin(), out.features.end(),
                     [](const fdc::FeatureA& a, const fdc::FeatureA& b) { return a.kind < b.kind; });
    report->push_back(endStage("A", k, sizes[k], stage, out.threshold, all, total, &faces,
                               &validation));
    // From here on patchWindows also filters with this stage, which makes the next negatives
    // harder.
    cascade.stages.push_back(out);
  }
  return cascade;
}

// Measures on fresh augmented windows; flat ones were removed, so the share is taken of s.size()
// and not of windows.
double rectHitRate(const fdc::CascadeA& cascade, const std::vector<Image>& crops, int32_t windows,
                   uint32_t seed, int32_t threads) {
  const std::vector<SampleA> s = faceSamples(crops, windows, seed, threads);
  // Bytes and not vector<bool>, whose packed bits could not be written by several threads at once.
  std::vector<uint8_t> hit(s.size(), 0);
  parallelFor(int32_t(s.size()), threads,
              [&](int32_t i) { hit[size_t(i)] = passes(cascade, s[size_t(i)], cascade.stages.size()); });
  int64_t hits = 0;
  for (uint8_t h : hit) hits += h;
  return s.empty() ? 0.0 : double(hits) / double(s.size());
}

}  // namespace ft
