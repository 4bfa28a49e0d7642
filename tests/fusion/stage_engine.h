// stage_engine.h: an engine on a pool of its own, filled by frame
// preparation on a synthetic burst, for the planning stages that follow it.
// The destructor frees the call's buffers and checks that the pool holds
// only the engine's own blocks, then nothing.
#ifndef TESTS_FUSION_STAGE_ENGINE_H_
#define TESTS_FUSION_STAGE_ENGINE_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/burst.h"
#include "engine/engine.h"
#include "engine/frame_prep.h"
#include "engine/run_buffers.h"
#include "support/memory.h"

namespace vtrtest {

// Gains of the darkest, reference and brightest frames of a test burst.
constexpr double kStageDarkGain = 0.45, kStageRefGain = 0.8, kStageBrightGain = 1.3;

class StageEngine {
 public:
  explicit StageEngine(size_t poolBytes = size_t(24) << 20) : pool_(poolBytes) {
    EXPECT_EQ(hdrCreateEngine(pool_.mem(), HDR_MODE_DEFAULT, &engine_), HDR_OK);
    baseline_ = pool_.live();
  }
  ~StageEngine() {
    release();
    EXPECT_EQ(hdrDestroyEngine(pool_.mem(), engine_), HDR_OK);
    EXPECT_EQ(pool_.live(), 0);
  }
  StageEngine(const StageEngine&) = delete;
  StageEngine& operator=(const StageEngine&) = delete;

  // Frame preparation of the burst, and the frame count that the pipeline
  // sets before its stages.
  int32_t prepare(Burst& burst) {
    engine_->frameCount = burst.count();
    return hdrPrepareFrames(pool_.mem(), engine_, burst.data(), burst.count(), nullptr, nullptr);
  }
  // The end of a call: no per-call block is left.
  void release() {
    EXPECT_EQ(hdrFreeRunBuffers(pool_.mem(), engine_), HDR_OK);
    EXPECT_EQ(pool_.live(), baseline_) << "per-call blocks left";
  }
  HdrEngine* operator->() { return engine_; }
  HdrEngine* get() { return engine_; }
  CvxMemHandle mem() const { return pool_.mem(); }

 private:
  TestPool pool_;
  HdrEngine* engine_ = nullptr;
  int64_t baseline_ = 0;
};

}  // namespace vtrtest

#endif  // TESTS_FUSION_STAGE_ENGINE_H_
