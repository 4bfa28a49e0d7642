// blend_fixture.h: an engine taken through the final blend on a synthetic
// burst. Frame preparation runs for real (hdrPrepareFrames on a
// tests/engine/burst.h burst); the planning stages run through a seam, today
// as neutral planning: luma offsets 256, chroma offsets 0, the darkest
// frame's model the identity, identity level and frame curves (the
// brightest frame's at 4x, as exposure mapping leaves it), a strength curve
// that maps 16 c back to c, and the weight maps a test chooses. Then the blend
// preparation, the grid finalisation and the final blend. RAW bursts take
// the RAW road: gains 128 (Q7) in the luma offset grids, the ghost grids
// holding the cell means of the weight maps, then the blend preparation and
// the RAW merge.
#ifndef TESTS_FUSION_BLEND_FIXTURE_H_
#define TESTS_FUSION_BLEND_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/burst.h"
#include "engine/engine.h"
#include "engine/frame_prep.h"
#include "engine/run_buffers.h"
#include "fusion/blend_prep.h"
#include "fusion/raw_merge.h"
#include "fusion/row_kernels_nv.h"
#include "image/alloc.h"
#include "multiexposure/final_blend.h"

namespace vtrtest {

// Weight (0..256 and beyond) of a role (FusRole) at thumbnail sample (x, y).
using WeightFn = std::function<uint16_t(int32_t role, int32_t x, int32_t y)>;

// Reference 256, the others 0.
inline uint16_t ReferenceOnly(int32_t role, int32_t, int32_t) {
  return role == kFusRoleRef ? 256 : 0;
}

// Each ghost cell (cx, cy) the mean of a role's weights over the 4 x 4
// thumbnail samples of inner cell (cx - 1, cy - 1), border cells those of
// the nearest inner cell (samples past the thumbnail held at its edge).
inline void FillGhostCells(HdrEngine* e, uint16_t* const maps[3], int32_t tw, int32_t th,
                           int32_t tp) {
  uint16_t* ghost[3] = {e->ghostGrid0, e->ghostGrid1, e->ghostGrid2};
  const int32_t cols = e->blockColsPadded, rows = e->blockRowsPadded;
  for (int32_t f = 0; f < 3; ++f) {
    for (int32_t cy = 0; cy < rows; ++cy) {
      for (int32_t cx = 0; cx < cols; ++cx) {
        const int32_t ix = std::clamp(cx - 1, 0, cols - 3), iy = std::clamp(cy - 1, 0, rows - 3);
        int32_t sum = 0;
        for (int32_t y = 4 * iy; y < 4 * iy + 4; ++y) {
          for (int32_t x = 4 * ix; x < 4 * ix + 4; ++x) {
            sum += maps[f][int64_t(std::min(y, th - 1)) * tp + std::min(x, tw - 1)];
          }
        }
        ghost[f][int64_t(cy) * cols + cx] = uint16_t((sum + 8) / 16);
      }
    }
  }
}

// The neutral planning on an engine after frame preparation of count
// frames: what the planning stages leave, with the weights a test chooses.
// Every block comes from alloc(n) (n zeroed u16), in the layout the stages
// give it, so the call's release can free what the engine's memory made:
// the luma offset grids in one block, the chroma grids in two, the ghost
// weight maps in one, the ghost cells in one, each weight grid on its own
// (those of the first stage are kept), the darkest frame's model (the
// identity: slope 0, bias 256 << 10) in one block, the slope first.
template <typename Alloc>
int32_t NeutralPlanningOn(HdrEngine* e, int32_t count, const WeightFn& weight, Alloc alloc) {
  const PlanarImage* thumb = e->thumbnails[0];
  const int32_t tw = thumb->width, th = thumb->height, tp = thumb->pitch[0];
  e->offsetGridWidth = tw;
  e->offsetGridHeight = th;
  e->offsetGridPitch = tp;
  const int64_t padded = int64_t(tw + 2) * (th + 2);
  const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  // Each block goes to its engine field as soon as it exists, so that a
  // failure leaves everything made so far to the release.
  if ((e->lumaOffsetGrids[0] = alloc(3 * padded)) == nullptr ||
      (e->chromaGrids[0] = alloc(3 * padded)) == nullptr ||
      (e->chromaGrids[3] = alloc(3 * padded)) == nullptr ||
      (e->ghostWeightRef = alloc(3 * int64_t(th) * tp)) == nullptr ||
      (e->ghostGrid0 = alloc(3 * cells)) == nullptr ||
      (e->darkOffsetSlope = alloc(6 * padded)) == nullptr) {  // slope, then the i32 intercept
    return HDR_ERR_NOMEM;
  }
  // No change: 256 for the renderers' offsets, 128 for the RAW gains.
  const uint16_t unity = e->rawMode == 1 ? 128 : 256;
  for (int32_t f = 0; f < 3; ++f) {
    e->lumaOffsetGrids[f] = e->lumaOffsetGrids[0] + f * padded;
    e->chromaGrids[f] = e->chromaGrids[0] + f * padded;
    e->chromaGrids[3 + f] = e->chromaGrids[3] + f * padded;
    // Zeroed weight grids, unless the first stage has made them.
    if (e->weightGrids[f] == nullptr) e->weightGrids[f] = alloc(cells);
    if (e->weightGrids[f] == nullptr) return HDR_ERR_NOMEM;
    for (int64_t i = 0; i < int64_t(tw) * th; ++i) e->lumaOffsetGrids[f][i] = unity;
  }
  e->darkOffsetIntercept = reinterpret_cast<int32_t*>(e->darkOffsetSlope + 2 * padded);
  for (int64_t i = 0; i < int64_t(tw) * th; ++i) e->darkOffsetIntercept[i] = 256 << 10;
  e->ghostWeightDark = e->ghostWeightRef + int64_t(th) * tp;
  e->ghostWeightBright = e->ghostWeightRef + 2 * int64_t(th) * tp;
  e->ghostGrid1 = e->ghostGrid0 + cells;
  e->ghostGrid2 = e->ghostGrid0 + 2 * cells;
  uint16_t* maps[3] = {e->ghostWeightRef, e->ghostWeightDark, e->ghostWeightBright};
  for (int32_t f = 0; f < 3; ++f) {
    for (int32_t y = 0; y < th; ++y) {
      for (int32_t x = 0; x < tw; ++x) maps[f][int64_t(y) * tp + x] = weight(f, x, y);
    }
  }
  if (e->rawMode == 1) FillGhostCells(e, maps, tw, th, tp);
  for (int32_t i = 0; i < 256; ++i) e->levelCurves[0][i] = e->levelCurves[1][i] = uint16_t(i);
  // The exposure mapping of identical exposures: identity curves, the
  // brightest frame's at four times the others' scale.
  for (int32_t f = 0; f < count; ++f) {
    const int32_t scale = count >= 2 && f == e->brightIndex ? 4 : 1;
    for (int32_t v = 0; v < 4096; ++v) e->frameCurves[f][v] = uint16_t(scale * v);
  }
  for (int32_t i = 0; i < 4096; ++i) {
    e->strengthCurve8[i] = uint8_t(i >> 4);
    e->outputCurve8[i] = e->outputLut12[i];
  }
  // The curves no longer hold what their keys say.
  e->contrastCurrent = 0;
  e->strengthKey = -1;
  e->exclusionLevel = 256;
  e->darkHighlightsOnly = 0;
  e->blendShift = 2;
  e->blendShiftDelta = 0;
  e->gridsReady = 1;
  return HDR_OK;
}

// An engine of one test on a memory handle, released at the end.
class BlendRun {
 public:
  explicit BlendRun(CvxMemHandle mem) : mem_(mem) {
    created_ = hdrCreateEngine(mem, HDR_MODE_DEFAULT, &engine_);
  }
  ~BlendRun() {
    release();
    if (engine_ != nullptr) hdrDestroyEngine(mem_, engine_);
  }
  BlendRun(const BlendRun&) = delete;
  BlendRun& operator=(const BlendRun&) = delete;

  int32_t created() const { return created_; }
  HdrEngine* operator->() { return engine_; }
  HdrEngine* get() { return engine_; }
  CvxMemHandle mem() const { return mem_; }
  PlanarImage* frames() { return frames_; }
  int32_t count() const { return count_; }

  // Frame preparation, with the RAW switch of the engine entry; the
  // pipeline then sets the frame count.
  int32_t prepare(Burst& burst) {
    frames_ = burst.data();
    count_ = burst.count();
    engine_->rawMode = (frames_[0].format & 0xFF00u) == 0xD00u ? 1 : 0;
    const int32_t rc = hdrPrepareFrames(mem_, engine_, frames_, count_, nullptr, nullptr);
    engine_->frameCount = count_;
    return rc;
  }

  // The neutral planning: what the planning stages leave, with weights.
  int32_t neutralPlanning(const WeightFn& weight) {
    return NeutralPlanningOn(engine_, count_, weight,
                             [this](int64_t n) { return make<uint16_t>(n); });
  }

  // The blend preparation (in place: the frames receive the result) and,
  // but for RAW frames, the grid finalisation.
  int32_t blendStages() {
    int32_t rc = fusBlendPrepStage(mem_, engine_, frames_, count_, frames_, 0, nullptr, nullptr);
    if (rc == HDR_OK && engine_->gridsReady == 1 && engine_->rawMode == 0) {
      rc = fusFinalizeGrids(mem_, engine_);
    }
    return rc;
  }

  int32_t finalBlend(ProgressCallback cb = nullptr, void* user = nullptr) {
    return hdrFinalBlend(mem_, engine_, frames_, cb, user);
  }

  int32_t mergeRaw() { return fusMergeRaw(mem_, engine_); }

  // The eight bands one after the other on this thread.
  int32_t renderSequential() {
    int32_t result = HDR_OK;
    for (int32_t b = 0; b < HDR_BANDS; ++b) {
      BandRange range{};
      hdrBandRows(engine_, &range, b, HDR_BANDS);
      const int32_t rc = hdrBandWorker(nullptr, &range, engine_, frames_, nullptr, nullptr);
      if (result == HDR_OK) result = rc;
    }
    return result;
  }

  // The end of the call: the neutral planning's blocks, then every per-call
  // buffer.
  void release() {
    if (engine_ == nullptr) return;
    for (void*& p : made_) imgMemRelease(mem_, p);
    made_.clear();
    HdrEngine* e = engine_;
    for (uint16_t*& g : e->lumaOffsetGrids) g = nullptr;
    for (uint16_t*& g : e->chromaGrids) g = nullptr;
    for (int32_t f = 0; f < 3; ++f) e->weightGrids[f] = nullptr;
    e->darkOffsetSlope = nullptr;
    e->darkOffsetIntercept = nullptr;
    e->ghostWeightRef = e->ghostWeightDark = e->ghostWeightBright = nullptr;
    e->ghostGrid0 = e->ghostGrid1 = e->ghostGrid2 = nullptr;
    hdrFreeRunBuffers(mem_, e);
    hdrFreeNv21Copies(e);
  }

 private:
  template <typename T>
  T* make(int64_t count) {
    T* p = imgMemAllocZeroed<T>(mem_, count);
    if (p != nullptr) made_.push_back(p);
    return p;
  }

  CvxMemHandle mem_;
  HdrEngine* engine_ = nullptr;
  int32_t created_ = HDR_ERR_NOMEM;
  PlanarImage* frames_ = nullptr;
  int32_t count_ = 0;
  std::vector<void*> made_;
};

// One planning stage of the seam.
using PlanningStage = std::function<int32_t(BlendRun&)>;

inline PlanningStage NeutralPlanning(WeightFn weight) {
  return [weight](BlendRun& run) { return run.neutralPlanning(weight); };
}

// The seam: frame preparation, the planning stages in pipeline order, the
// blend preparation, the grid finalisation and the final blend (RAW frames:
// the blend preparation and the RAW merge); the first failure. The real
// planning stages join the list as they are built.
inline int32_t RunThroughBlend(BlendRun& run, Burst& burst,
                               const std::vector<PlanningStage>& planning,
                               ProgressCallback cb = nullptr, void* user = nullptr) {
  int32_t rc = run.prepare(burst);
  for (const PlanningStage& stage : planning) {
    if (rc == HDR_OK) rc = stage(run);
  }
  if (rc == HDR_OK) rc = run.blendStages();
  if (rc == HDR_OK) rc = run->rawMode == 1 ? run.mergeRaw() : run.finalBlend(cb, user);
  return rc;
}

// The progress reports of a call, and what the callback answers.
struct Reports {
  std::vector<int32_t> values;
  int32_t answer = 0;
};

// A progress callback recording into the Reports at user.
inline int32_t RecordReport(int32_t percent, int32_t status, void* user) {
  Reports* r = static_cast<Reports*>(user);
  EXPECT_EQ(status, 0);
  r->values.push_back(percent);
  return r->answer;
}

// Paints a w x h square of luma v at (x, y) into a frame (a moving object).
inline void PaintSquare(PlanarImage& f, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v) {
  for (int32_t r = y; r < y + h; ++r) std::memset(f.plane[0] + r * f.pitch[0] + x, v, size_t(w));
}

// Copies of a frame's luma and chroma planes.
struct PlaneCopy {
  std::vector<uint8_t> luma, chroma;
  explicit PlaneCopy(const PlanarImage& f)
      : luma(f.plane[0], f.plane[0] + size_t(f.pitch[0]) * f.height),
        chroma(f.plane[1], f.plane[1] + size_t(f.pitch[1]) * (f.height / 2)) {}
};

}  // namespace vtrtest

#endif  // TESTS_FUSION_BLEND_FIXTURE_H_
