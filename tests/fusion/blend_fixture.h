// blend_fixture.h: an engine taken through the final blend on a synthetic
// burst. Frame preparation runs for real (hdrPrepareFrames on a
// tests/engine/burst.h burst); the planning stages run through a seam,
// either as neutral planning: luma offsets 256, chroma offsets 0, the darkest
// frame's model the identity, identity level and frame curves (the
// brightest frame's at 4x, as exposure mapping leaves it), a strength curve
// that maps 16 c back to c, and the weight maps a test chooses; or as the
// real stages (RealPlanning, with the chroma stage after the blend
// preparation, tests/fusion/planning_stages.h). Then the blend
// preparation, the grid finalisation and the final blend. RAW bursts take
// the RAW road: neutral planning puts gains 128 (Q7) in the luma offset
// grids and the cell means of the weight maps in the ghost grids; then the
// blend preparation and the RAW merge.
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
#include "image/image.h"
#include "multiexposure/final_blend.h"
#include "planning_stages.h"

namespace vtrtest {

// Weight (0..256 and beyond) of a role (FusRole) at thumbnail sample (x, y).
using WeightFn = std::function<uint16_t(int32_t role, int32_t x, int32_t y)>;

// Reference 256, the others 0.
inline uint16_t ReferenceOnly(int32_t role, int32_t, int32_t) {
  return role == kFusRoleRef ? 256 : 0;
}

// Weights 0..256 per role from a hash of the place (sums up to 768).
inline uint16_t AnyWeights(int32_t role, int32_t x, int32_t y) {
  return uint16_t((uint32_t(x * 73 + y * 151 + role * 199) * 2654435761u >> 24) % 257);
}

// Weight of a role at cell (i, j) of the 32-pixel grids (with their border).
using CellWeightFn = std::function<uint16_t(int32_t role, int32_t i, int32_t j)>;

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
    HdrEngine* e = engine_;
    const PlanarImage* thumb = e->thumbnails[0];
    const int32_t tw = thumb->width, th = thumb->height, tp = thumb->pitch[0];
    e->offsetGridWidth = tw;
    e->offsetGridHeight = th;
    e->offsetGridPitch = tp;
    const int64_t padded = int64_t(tw + 2) * (th + 2);
    const int64_t cells = int64_t(e->blockColsPadded) * e->blockRowsPadded;
    uint16_t* luma = make<uint16_t>(3 * padded);
    uint16_t* chromaU = make<uint16_t>(3 * padded);
    uint16_t* chromaV = make<uint16_t>(3 * padded);
    uint16_t* model = make<uint16_t>(6 * padded);  // slope, then the i32 intercept
    uint16_t* weights = make<uint16_t>(3 * int64_t(th) * tp);
    uint16_t* ghost = make<uint16_t>(3 * cells);
    uint16_t* grids = make<uint16_t>(3 * cells);
    for (const void* p : {static_cast<const void*>(luma), static_cast<const void*>(chromaU),
                          static_cast<const void*>(chromaV), static_cast<const void*>(model),
                          static_cast<const void*>(weights), static_cast<const void*>(ghost),
                          static_cast<const void*>(grids)}) {
      if (p == nullptr) return HDR_ERR_NOMEM;
    }
    // No change: 256 for the renderers' offsets, 128 for the RAW gains.
    const uint16_t unity = e->rawMode == 1 ? 128 : 256;
    for (int32_t f = 0; f < 3; ++f) {
      e->lumaOffsetGrids[f] = luma + f * padded;
      e->chromaGrids[f] = chromaU + f * padded;
      e->chromaGrids[3 + f] = chromaV + f * padded;
      e->weightGrids[f] = grids + f * cells;
      for (int64_t i = 0; i < int64_t(tw) * th; ++i) e->lumaOffsetGrids[f][i] = unity;
    }
    e->darkOffsetSlope = model;
    e->darkOffsetIntercept = reinterpret_cast<int32_t*>(model + 2 * padded);
    for (int64_t i = 0; i < int64_t(tw) * th; ++i) e->darkOffsetIntercept[i] = 256 << 10;
    e->ghostWeightRef = weights;
    e->ghostWeightDark = weights + int64_t(th) * tp;
    e->ghostWeightBright = weights + 2 * int64_t(th) * tp;
    uint16_t* maps[3] = {e->ghostWeightRef, e->ghostWeightDark, e->ghostWeightBright};
    for (int32_t f = 0; f < 3; ++f) {
      for (int32_t y = 0; y < th; ++y) {
        for (int32_t x = 0; x < tw; ++x) maps[f][int64_t(y) * tp + x] = weight(f, x, y);
      }
    }
    e->ghostGrid0 = ghost;
    e->ghostGrid1 = ghost + cells;
    e->ghostGrid2 = ghost + 2 * cells;
    if (e->rawMode == 1) fillGhostCells(maps, tw, th, tp);
    for (int32_t i = 0; i < 256; ++i) e->levelCurves[0][i] = e->levelCurves[1][i] = uint16_t(i);
    // The exposure mapping of identical exposures: identity curves, the
    // brightest frame's at four times the others' scale.
    if (count_ >= 2) {
      for (int32_t v = 0; v < 4096; ++v) e->frameCurves[e->brightIndex][v] = uint16_t(4 * v);
    }
    for (int32_t i = 0; i < 4096; ++i) {
      e->strengthCurve8[i] = uint8_t(i >> 4);
      e->outputCurve8[i] = e->outputLut12[i];
    }
    e->exclusionLevel = 256;
    e->darkHighlightsOnly = 0;
    e->blendShift = 2;
    e->blendShiftDelta = 0;
    e->gridsReady = 1;
    return HDR_OK;
  }

  // The ghost stage's 32-pixel grids, which the blend preparation copies
  // into the weight grids (the planar 4:2:0, NV16 and packed renderers'
  // weights in grid mode too). After neutralPlanning.
  void gridWeights(const CellWeightFn& weight) {
    HdrEngine* e = engine_;
    const int32_t cols = e->blockColsPadded, rows = e->blockRowsPadded;
    uint16_t* grids[3] = {e->ghostGrid0, e->ghostGrid1, e->ghostGrid2};
    for (int32_t role = 0; role < 3; ++role) {
      for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < cols; ++i) grids[role][j * cols + i] = weight(role, i, j);
      }
    }
  }

  // Both output curves i >> 4, so that every renderer maps a 12-bit value
  // 16 c back to the code c.
  void identityCurves() {
    for (int32_t i = 0; i < 4096; ++i) {
      engine_->outputCurve8[i] = uint8_t(i >> 4);
      engine_->strengthCurve8[i] = uint8_t(i >> 4);
    }
  }

  // The blend preparation (in place: the frames receive the result) and,
  // but for RAW frames, the grid finalisation.
  int32_t blendStages() {
    const int32_t rc = blendPrep();
    return rc == HDR_OK ? finalizeGrids() : rc;
  }
  int32_t blendPrep() {
    return fusBlendPrepStage(mem_, engine_, frames_, count_, frames_, 0, nullptr, nullptr);
  }
  int32_t finalizeGrids() {
    if (engine_->gridsReady != 1 || engine_->rawMode != 0) return HDR_OK;
    return fusFinalizeGrids(mem_, engine_);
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

  // The end of the call: the neutral planning's blocks (the real stages'
  // are the engine's), then every per-call buffer.
  void release() {
    if (engine_ == nullptr) return;
    HdrEngine* e = engine_;
    if (!made_.empty()) {
      for (void*& p : made_) imgMemRelease(mem_, p);
      made_.clear();
      for (uint16_t*& g : e->lumaOffsetGrids) g = nullptr;
      for (uint16_t*& g : e->chromaGrids) g = nullptr;
      for (int32_t f = 0; f < 3; ++f) e->weightGrids[f] = nullptr;
      e->darkOffsetSlope = nullptr;
      e->darkOffsetIntercept = nullptr;
      e->ghostWeightRef = e->ghostWeightDark = e->ghostWeightBright = nullptr;
      e->ghostGrid0 = e->ghostGrid1 = e->ghostGrid2 = nullptr;
    }
    hdrFreeRunBuffers(mem_, e);
    hdrFreeNv21Copies(e);
  }

 private:
  // Each ghost cell (cx, cy) the mean of a role's weights over the 4 x 4
  // thumbnail samples of inner cell (cx - 1, cy - 1), border cells those of
  // the nearest inner cell (samples past the thumbnail held at its edge).
  void fillGhostCells(uint16_t* const maps[3], int32_t tw, int32_t th, int32_t tp) {
    HdrEngine* e = engine_;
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

// Displacement grids of both slots whose nodes vary across the frame by
// whole pixels, so that the displacement between them is sub-pixel and
// chunks sit on and off the frame's border.
inline void VaryingDisplacement(BlendRun& run) {
  for (int32_t slot = 0; slot < 2; ++slot) {
    for (int32_t j = 0; j < run->dispRows; ++j) {
      for (int32_t i = 0; i < run->dispCols; ++i) {
        const int64_t n = int64_t(j) * run->dispCols + i;
        run->dispGridX[slot][n] = (i + 2 * j) % 5 - 2 + slot;
        run->dispGridY[slot][n] = slot == 0 ? 9 * (j % 2) - 4 : (i % 3) - 1;
      }
    }
  }
}

// One planning stage of the seam.
using PlanningStage = std::function<int32_t(BlendRun&)>;

inline PlanningStage NeutralPlanning(WeightFn weight) {
  return [weight](BlendRun& run) { return run.neutralPlanning(weight); };
}

// Neutral planning with weights of one function in the working-size maps
// and in the 32-pixel grids (cell (i, j) taking its value at (4 i, 4 j)) and
// identity curves: the planning under which every renderer gives identical
// frames back.
inline PlanningStage NeutralPlanningAllFormats(WeightFn weight) {
  return [weight](BlendRun& run) {
    const int32_t rc = run.neutralPlanning(weight);
    run.gridWeights([&](int32_t role, int32_t i, int32_t j) { return weight(role, 4 * i, 4 * j); });
    run.identityCurves();
    return rc;
  };
}

// The real planning stages from the first stage to the grid refinement.
inline PlanningStage RealPlanning() {
  return [](BlendRun& run) { return PlanningThroughRefinement(run.mem(), run.get(), run.frames()); };
}

// The chroma stage, which runs after the blend preparation.
inline PlanningStage RealChromaStage() {
  return [](BlendRun& run) { return ChromaStage(run.mem(), run.get()); };
}

// The seam: frame preparation, the planning stages in pipeline order, the
// blend preparation, the stages that follow it (afterPrep: the chroma
// stage with the real stages), the grid finalisation and the final blend
// (RAW frames: the blend preparation, afterPrep and the RAW merge); the
// first failure.
inline int32_t RunThroughBlend(BlendRun& run, Burst& burst,
                               const std::vector<PlanningStage>& planning,
                               ProgressCallback cb = nullptr, void* user = nullptr,
                               const std::vector<PlanningStage>& afterPrep = {}) {
  int32_t rc = run.prepare(burst);
  for (const PlanningStage& stage : planning) {
    if (rc == HDR_OK) rc = stage(run);
  }
  if (rc == HDR_OK) rc = run.blendPrep();
  for (const PlanningStage& stage : afterPrep) {
    if (rc == HDR_OK) rc = stage(run);
  }
  if (rc == HDR_OK) rc = run.finalizeGrids();
  if (rc == HDR_OK) rc = run->rawMode == 1 ? run.mergeRaw() : run.finalBlend(cb, user);
  return rc;
}

// The seam with the real planning stages.
inline int32_t RunRealThroughBlend(BlendRun& run, Burst& burst, ProgressCallback cb = nullptr,
                                   void* user = nullptr) {
  return RunThroughBlend(run, burst, {RealPlanning()}, cb, user, {RealChromaStage()});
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

// Copies of a frame's planes (luma or the packed plane, chroma or U, V),
// each with the frame's pitch and its format's rows.
struct PlaneCopy {
  std::vector<uint8_t> luma, chroma, chroma2;
  explicit PlaneCopy(const PlanarImage& f) {
    PlanarImage layout{};
    int32_t rows[3] = {0, 0, 0};
    imgSetLayout(&layout, f.width, f.height, f.format, rows);
    std::vector<uint8_t>* planes[3] = {&luma, &chroma, &chroma2};
    for (int32_t p = 0; p < 3; ++p) {
      if (f.plane[p] == nullptr || rows[p] == 0) continue;
      planes[p]->assign(f.plane[p], f.plane[p] + size_t(f.pitch[p]) * size_t(rows[p]));
    }
  }
  // Writes the copy back into the frame.
  void restore(PlanarImage& f) const {
    const std::vector<uint8_t>* planes[3] = {&luma, &chroma, &chroma2};
    for (int32_t p = 0; p < 3; ++p) {
      if (!planes[p]->empty()) std::memcpy(f.plane[p], planes[p]->data(), planes[p]->size());
    }
  }
  bool operator==(const PlaneCopy& o) const {
    return luma == o.luma && chroma == o.chroma && chroma2 == o.chroma2;
  }
};

// Luma of pixel (x, y) of an NV12, NV21, NV16, YUV420P or YUYV frame.
inline uint8_t& LumaAt(const PlanarImage& f, int32_t x, int32_t y) {
  const int32_t bytes = f.format == IMG_FMT_YUYV ? 2 : 1;
  return f.plane[0][int64_t(y) * f.pitch[0] + int64_t(bytes) * x];
}

// Chroma component comp (0 U, 1 V) of pixel (x, y) of such a frame.
inline uint8_t& ChromaAt(const PlanarImage& f, int32_t x, int32_t y, int32_t comp) {
  const int64_t pair = x >> 1;
  switch (f.format) {
    case IMG_FMT_YUV420P:
      return f.plane[1 + comp][int64_t(y >> 1) * f.pitch[1 + comp] + pair];
    case IMG_FMT_YUYV:
      return f.plane[0][int64_t(y) * f.pitch[0] + 4 * pair + 1 + 2 * comp];
    case IMG_FMT_NV16:
      return f.plane[1][int64_t(y) * f.pitch[1] + 2 * pair + comp];
    case IMG_FMT_NV21:
      return f.plane[1][int64_t(y >> 1) * f.pitch[1] + 2 * pair + 1 - comp];
    default:
      return f.plane[1][int64_t(y >> 1) * f.pitch[1] + 2 * pair + comp];
  }
}

// Whether the chroma of row y has a row of its own (4:2:2) or shares the
// even row's (4:2:0).
inline bool OwnChromaRow(uint32_t format, int32_t y) {
  return format == IMG_FMT_NV16 || format == IMG_FMT_YUYV || (y & 1) == 0;
}

// Whether row y of a frame has chroma (the last row of an odd-height 4:2:0
// frame has none).
inline bool HasChroma(const PlanarImage& f, int32_t y) {
  return f.format == IMG_FMT_NV16 || f.format == IMG_FMT_YUYV || (y >> 1) < f.height / 2;
}

// Chroma samples from a hash of the pixel and row (for SetChroma): every
// row its own values (4:2:2 frames; a 4:2:0 frame takes its even rows').
inline uint8_t AnyChroma(int32_t x, int32_t y, int32_t comp) {
  return uint8_t((uint32_t(x * 13 + y * 29 + comp * 7) * 2654435761u) >> 24);
}

// Sets every chroma sample of a frame to value(x, y, comp) of its first
// pixel (even x; even y in 4:2:0 frames).
template <typename Value>
void SetChroma(PlanarImage& f, Value value) {
  for (int32_t y = 0; y < f.height; ++y) {
    if (!OwnChromaRow(f.format, y) || !HasChroma(f, y)) continue;
    for (int32_t x = 0; x + 1 < f.width; x += 2) {
      for (int32_t comp = 0; comp < 2; ++comp) ChromaAt(f, x, y, comp) = value(x, y, comp);
    }
  }
}

// A record over a copy's planes, laid out as frame f.
inline PlanarImage Over(const PlanarImage& f, PlaneCopy& copy) {
  PlanarImage v = f;
  std::vector<uint8_t>* planes[3] = {&copy.luma, &copy.chroma, &copy.chroma2};
  for (int32_t p = 0; p < 3; ++p) v.plane[p] = planes[p]->empty() ? nullptr : planes[p]->data();
  return v;
}

// Paints a w x h square of luma v at (x, y) into a frame (a moving object).
inline void PaintSquare(PlanarImage& f, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v) {
  for (int32_t r = y; r < y + h; ++r) {
    for (int32_t c = x; c < x + w; ++c) LumaAt(f, c, r) = v;
  }
}

}  // namespace vtrtest

#endif  // TESTS_FUSION_BLEND_FIXTURE_H_
