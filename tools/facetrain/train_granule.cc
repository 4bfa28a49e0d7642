// train_granule.cc: the granule cascade: samples, the feature search and the
// stages.
#include "train_granule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "facedetect/feature_eval.h"
#include "facedetect/integral.h"
#include "train_boost.h"

namespace ft {

namespace {

// Every granule of the window: 400, 361, 289 and 169 of sides 1, 2, 4, 8.
struct Granules {
  // Builds both directions: codes lists the granules by number, and index leads from a 16-bit code
  // back to that number, or to -1 where no granule has the code.
  Granules() {
    index.assign(1 << 16, -1);
    for (int32_t L = 0; L < 4; ++L)
      for (int32_t y = 0; y + (1 << L) <= FD_WINDOW; ++y)
        for (int32_t x = 0; x + (1 << L) <= FD_WINDOW; ++x) {
          index[fdGranuleCode(x, y, L)] = int32_t(codes.size());
          codes.push_back(fdGranuleCode(x, y, L));
        }
  }
  std::vector<uint16_t> codes;
  std::vector<int32_t> index;
};

// Built on first use; C++ makes that initialisation thread-safe, which matters because the workers
// of samplesOf arrive here together.
const Granules& granules() {
  static const Granules g;
  return g;
}

// Must equal the number of codes built above, 400 + 361 + 289 + 169, as it sizes the means and
// bounds the random draws.
constexpr int32_t kGranules = 1219;

// A window as the granule cascade sees it: every granule's mean (the block
// means of the detector's planes) and the window's norm.
struct SampleB {
  uint8_t means[kGranules];
  int32_t norm;
};

// Expects a grey window of FD_WINDOW x FD_WINDOW pixels.
SampleB sampleOf(const Image& win) {
  // The detector's builders on a 20 x 20 level: integrals (two scratch
  // rows below), then the 2x2, 4x4 and 8x8 block means.
  constexpr int32_t n = FD_WINDOW, pitch = 24;
  int16_t integral[(n + 1) * (n + 1)];
  uint8_t planes[4][n * pitch];
  memset(planes, 0, sizeof(planes));
  for (int32_t y = 0; y < n; ++y) memcpy(planes[0] + y * pitch, win.px.data() + y * n, n);
  // The integral has one row and column more than the window, and its pitch counts bytes: two for
  // each of the n + 1 entries.
  fdIntegralSq(planes[0], pitch, integral, 2 * (n + 1), nullptr, 0, n, n);
  FdImage in = {int32_t(sizeof(FdImage)), n + 1, n + 1, FD_DEPTH_16S, 1, 2 * (n + 1),
                reinterpret_cast<uint8_t*>(integral)};
  // Plane 0 already holds the pixels, the means of side 1; each k fills the plane for blocks of
  // side 2^k.
  for (int32_t k = 1; k <= 3; ++k) {
    FdImage plane = {int32_t(sizeof(FdImage)), n, n, FD_DEPTH_8U, 1, pitch, planes[k]};
    fdBlockSums(&plane, &in, n, n, k, 0, 0);
  }
  SampleB s;
  const Granules& g = granules();
  for (int32_t i = 0; i < kGranules; ++i) {
    const uint16_t c = g.codes[size_t(i)];
    s.means[i] = planes[fdGranuleLevel(c)][fdGranuleY(c) * pitch + fdGranuleX(c)];
  }
  // The norm of the inner 18 x 18 square, rows and columns 1 to 18: the
  // detector sums it exactly (in two parts of the 16-bit integral).
  int64_t sum = 0, sq = 0;
  for (int32_t y = 1; y <= 18; ++y)
    for (int32_t x = 1; x <= 18; ++x) {
      const int64_t v = win.px[size_t(y) * n + x];
      sum += v;
      sq += v * v;
    }
  // With 18 x 18 = 324 pixels this is 324 squared times the variance, free of division, and 0 for
  // a flat window. It needs 64 bits: 324 x sq alone can reach about 6.8 billion.
  s.norm = fdNormOfVariance(324 * sq - sum * sum);
  return s;
}

// A feature under search: granule indices, positive then negative.
struct Candidate {
  // Both lists have the same length, since entry i of one is paired with entry i of the other.
  std::vector<int32_t> pos, neg;
  // Larger than a real Z, so that an evaluated candidate beats an unevaluated one.
  double z = 1e300;
  int32_t offset14 = 0, scale = 0;
};

inline int32_t differenceOf(const Candidate& c, const SampleB& s) {
  int32_t d = 0;
  for (size_t i = 0; i < c.pos.size(); ++i) d += s.means[c.pos[i]] - s.means[c.neg[i]];
  return d;
}

// The bins of every sample for a candidate, mapping fitted on a subsample.
void binsOf(Candidate* c, const std::vector<SampleB>& samples, std::vector<uint8_t>* bins) {
  const int32_t n = int32_t(samples.size());
  // Whole steps take 3000 to 5999 values from larger sets: 10000 samples give step 3 and 3334
  // values, 5999 give step 1 and all of them.
  const int32_t step = n > 3000 ? n / 3000 : 1;
  std::vector<int32_t> a;
  for (int32_t i = 0; i < n; i += step)
    a.push_back(fdWrapMul(differenceOf(*c, samples[size_t(i)]), samples[size_t(i)].norm) >> 14);
  // Must come before the second loop, which bins with the offset and scale fitted here; the
  // candidate keeps both for the cascade.
  binMapping(a, &c->offset14, &c->scale);
  bins->resize(size_t(n));
  for (int32_t i = 0; i < n; ++i)
    (*bins)[size_t(i)] = uint8_t(fdTableBin(differenceOf(*c, samples[size_t(i)]),
                                            samples[size_t(i)].norm, c->offset14 << 14, c->scale));
}

// Each job has its own bins and writes only its own candidate, while samples and weights are just
// read, so the thread count does not change the outcome.
void evaluate(std::vector<Candidate>* cands, const std::vector<SampleB>& samples,
              const StageSet& set, int32_t threads) {
  parallelFor(int32_t(cands->size()), threads, [&](int32_t i) {
    std::vector<uint8_t> bins;
    Candidate& c = (*cands)[size_t(i)];
    binsOf(&c, samples, &bins);
    c.z = zOf(bins.data(), set);
  });
}

// The first candidate of the lowest Z.
size_t bestOf(const std::vector<Candidate>& cands) {
  size_t best = 0;
  // The strict comparison keeps the earlier candidate on a tie, so the choice is repeatable.
  for (size_t i = 1; i < cands.size(); ++i)
    if (cands[i].z < cands[best].z) best = i;
  return best;
}

// One boosting round: random single pairs, the best few grown greedily to
// up to four pairs.
Candidate searchFeature(const std::vector<SampleB>& samples, const StageSet& set, Random& rng,
                        int32_t threads) {
  // A feature costs 300 single pairs plus three rounds of 8 x 30 grown ones, 1020 evaluations. The
  // random draws all happen on the calling thread, before the work is shared out.
  std::vector<Candidate> cands(300);
  for (Candidate& c : cands) {
    c.pos = {rng.below(kGranules)};
    // Draws again until the two differ: a granule minus itself is 0 for every sample and separates
    // nothing.
    do c.neg = {rng.below(kGranules)};
    while (c.neg[0] == c.pos[0]);
  }
  evaluate(&cands, samples, set, threads);
  std::vector<size_t> order(cands.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return cands[a].z < cands[b].z; });
  std::vector<Candidate> seeds;
  for (size_t i = 0; i < 8; ++i) seeds.push_back(cands[order[i]]);
  Candidate best = seeds[0];
  for (int32_t depth = 2; depth <= 4; ++depth) {
    std::vector<Candidate> grown;
    for (const Candidate& s : seeds)
      for (int32_t k = 0; k < 30; ++k) {
        Candidate c = s;
        c.pos.push_back(rng.below(kGranules));
        c.neg.push_back(rng.below(kGranules));
        grown.push_back(c);
      }
    evaluate(&grown, samples, set, threads);
    for (size_t s = 0; s < seeds.size(); ++s) {
      // Seed s owns the block of 30 from s x 30, so seed 2 owns 60 to 89; bestOf counts within the
      // block, hence the added start.
      const size_t b = s * 30 + bestOf(std::vector<Candidate>(grown.begin() + long(s * 30),
                                                              grown.begin() + long(s * 30 + 30)));
      // A seed changes only when a longer version is better, so it may enter the next depth with
      // fewer pairs than `depth`, and the result may have one to four.
      if (grown[b].z < seeds[s].z) seeds[s] = grown[b];
    }
    for (const Candidate& s : seeds)
      if (s.z < best.z) best = s;
  }
  return best;
}

// Whether the cascade passes a sample: every stage's sum above its
// threshold by 1 or more.
bool passes(const fdc::CascadeB& cascade, const SampleB& s, size_t stages) {
  // Features store granule codes while the means are held by number, so each code goes through
  // index.
  const Granules& g = granules();
  for (size_t k = 0; k < stages && k < cascade.stages.size(); ++k) {
    const fdc::StageB& st = cascade.stages[k];
    int32_t sum = 0;
    for (const fdc::FeatureB& f : st.features) {
      int32_t d = 0;
      for (size_t i = 0; i < f.positive.size(); ++i)
        d += s.means[g.index[f.positive[i]]] - s.means[g.index[f.negative[i]]];
      sum += f.table[fdTableBin(d, s.norm, f.offset, f.scale)];
    }
    // Same margin rule as endStage, and the first failing stage settles it. With no stages every
    // sample passes.
    if (sum - st.threshold < 1) return false;
  }
  return true;
}

std::vector<SampleB> samplesOf(const std::vector<Image>& windows, int32_t threads) {
  std::vector<SampleB> out(windows.size());
  parallelFor(int32_t(windows.size()), threads,
              [&](int32_t i) { out[size_t(i)] = sampleOf(windows[size_t(i)]); });
  return out;
}

// Runs on one thread because all windows draw from one generator in turn; sharing it among threads
// would make them depend on timing.
std::vector<Image> faceWindows(const std::vector<Image>& crops, int32_t n, uint32_t seed) {
  std::vector<Image> out;
  Random rng(seed);
  for (int32_t i = 0; i < n; ++i) out.push_back(augmentedWindow(crops, FD_WINDOW, rng));
  return out;
}

}  // namespace

// Trains stage by stage: mine negatives that pass the stages so far, boost the features, set the
// threshold, then keep only the faces that pass. What a stage learns from thus depends on all
// stages before it.
fdc::CascadeB trainGranuleCascade(const std::vector<Image>& crops, const std::vector<Photo>& photos,
                                  const TrainOptions& o, std::vector<StageReport>* report) {
  const std::vector<int32_t>& sizes = fdc::builtinStageSizes(5);
  std::vector<SampleB> faces = samplesOf(faceWindows(crops, o.faceWindows, mix(o.seed, 1)), o.threads);
  // A different word in the seed gives validation its own draws, half as many as the training
  // faces, though from the same crops.
  std::vector<SampleB> validation =
      samplesOf(faceWindows(crops, o.faceWindows / 2, mix(o.seed, 4)), o.threads);
  fdc::CascadeB cascade;
  cascade.id = 0x46444200u;
  std::vector<SampleB> negatives;
  for (size_t k = 0; k < sizes.size(); ++k) {
    // Negatives: windows of the photos that pass the stages so far.
    std::vector<std::vector<uint8_t>> set = fdc::placeholderCascades();
    // At stage 0 there is nothing to write yet; later the unfinished cascade takes slot 5, the
    // place of view 0 in cascadeSet.
    if (k > 0) set[5] = fdc::writeCascadeB(cascade, false);
    const std::vector<int64_t> counts = countPasses(photos, set, k == 0, o.threads);
    int64_t total = 0;
    for (int64_t c : counts) total += c;
    // The share of passing windows to collect: 20000 wanted of 1000000 gives 0.02. If fewer pass
    // than wanted, all are taken.
    const double rate = total > 0 ? std::min(1.0, double(o.negatives) / double(total)) : 1.0;
    std::vector<SampleB> mined =
        samplesOf(collectWindows(photos, set, k == 0, mix(o.seed, 2, uint32_t(k)), rate, o.threads),
                  o.threads);
    // When the photos run dry, the hardest negatives so far carry on.
    if (mined.size() < 1000) mined.insert(mined.end(), negatives.begin(), negatives.end());
    negatives = mined;
    // Faces, negatives, validation: the order StageSet assumes, so these inserts and the counts
    // passed to reset must stay in step.
    std::vector<SampleB> all = faces;
    all.insert(all.end(), negatives.begin(), negatives.end());
    all.insert(all.end(), validation.begin(), validation.end());
    StageSet stage;
    stage.reset(int32_t(faces.size()), int32_t(negatives.size()), int32_t(validation.size()));
    fdc::StageB out;
    for (int32_t t = 0; t < sizes[k]; ++t) {
      // Every feature gets a generator of its own from seed, stage and number, so its draws do not
      // depend on how many earlier features used.
      Random rng(mix(o.seed, 3, uint32_t(k), uint32_t(t)));
      Candidate c = searchFeature(all, stage, rng, o.threads);
      std::vector<uint8_t> bins;
      // The search threw its bins away. Fitting again on the same samples gives the same mapping,
      // so the table matches the chosen feature.
      binsOf(&c, all, &bins);
      fdc::FeatureB f;
      for (int32_t p : c.pos) f.positive.push_back(granules().codes[size_t(p)]);
      for (int32_t p : c.neg) f.negative.push_back(granules().codes[size_t(p)]);
      // Multiplies rather than shifts because the offset may be negative; binMapping's clamp keeps
      // the product within 2^30.
      f.offset = c.offset14 * (1 << 14);
      f.scale = c.scale;
      // The table has to be made from the weights as they are before applyTable changes them.
      tableOf(bins.data(), stage, f.table);
      applyTable(bins.data(), f.table, &stage);
      out.features.push_back(f);
    }
    out.threshold = stageThreshold(stage, o.keepB);
    // Puts features with fewer pairs first. A stage adds up all its features, so the order changes
    // neither the sum nor the threshold just set; equal sizes stay in training order.
    std::stable_sort(out.features.begin(), out.features.end(),
                     [](const fdc::FeatureB& a, const fdc::FeatureB& b) {
                       return a.positive.size() < b.positive.size();
                     });
    // Replaces faces and validation by those that pass, which the next stage then uses; `all` is a
    // separate copy and stays intact meanwhile.
    report->push_back(endStage("B", k, sizes[k], stage, out.threshold, all, total, &faces,
                               &validation));
    cascade.stages.push_back(out);
  }
  return cascade;
}

// Tests the cascade through passes on newly drawn windows, without running the detector. Pass a
// seed that training did not use, or the windows repeat; zero windows give 0.
double granuleHitRate(const fdc::CascadeB& cascade, const std::vector<Image>& crops,
                      int32_t windows, uint32_t seed, int32_t threads) {
  const std::vector<SampleB> s = samplesOf(faceWindows(crops, windows, seed), threads);
  int32_t hits = 0;
  for (const SampleB& x : s) hits += passes(cascade, x, cascade.stages.size());
  return s.empty() ? 0.0 : double(hits) / double(s.size());
}

}  // namespace ft
