// prepared_engine.h: an engine on a pool of its own for tests of frame
// preparation and of the stages after it. The call's buffers are released
// and the pool checked for leaks at the end.
#ifndef TESTS_ENGINE_PREPARED_ENGINE_H_
#define TESTS_ENGINE_PREPARED_ENGINE_H_

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/burst.h"
#include "engine/engine.h"
#include "engine/frame_prep.h"
#include "engine/run_buffers.h"
#include "support/memory.h"

namespace vtrtest {

class PreparedEngine {
 public:
  explicit PreparedEngine(uint32_t mode = HDR_MODE_DEFAULT, size_t poolBytes = size_t(24) << 20)
      : pool_(poolBytes) {
    EXPECT_EQ(hdrCreateEngine(pool_.mem(), mode, &engine_), HDR_OK);
    baseline_ = pool_.live();
  }
  ~PreparedEngine() {
    release();
    EXPECT_EQ(hdrDestroyEngine(pool_.mem(), engine_), HDR_OK);
    EXPECT_EQ(pool_.live(), 0);
  }
  PreparedEngine(const PreparedEngine&) = delete;
  PreparedEngine& operator=(const PreparedEngine&) = delete;

  // The end of a call: every per-call block is gone afterwards.
  void release() {
    EXPECT_EQ(hdrFreeRunBuffers(pool_.mem(), engine_), HDR_OK);
    hdrFreeNv21Copies(engine_);
    EXPECT_EQ(pool_.live(), baseline_) << "per-call blocks left";
  }
  // Frame preparation of the burst, with the RAW switch and the frame count
  // that the engine entry and the pipeline set around it.
  int32_t prepare(Burst& burst, ProgressCallback cb = nullptr, void* user = nullptr) {
    engine_->rawMode = (burst.images[0].format & 0xFF00u) == 0xD00u ? 1 : 0;
    engine_->frameCount = burst.count();
    return hdrPrepareFrames(pool_.mem(), engine_, burst.data(), burst.count(), cb, user);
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

#endif  // TESTS_ENGINE_PREPARED_ENGINE_H_
