// The ghost-detection stage run whole on bursts prepared by frame
// preparation: still scenes, a moving square, two frames, a thumbnail whose
// pitch exceeds its width, band threads against one band, memory and thread
// failures, and a reused engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "align/ghost.h"
#include "ghost_fixture.h"
#include "image/failing_starter.h"
#include "image/filter_box.h"

namespace {

using vtrtest::AllZero16;
using vtrtest::Burst;
using vtrtest::GhostEngine;
using vtrtest::MovingSquare;
using vtrtest::Scene;
using vtrtest::SetCells;
using vtrtest::View;

int64_t Cells(HdrEngine* e) { return int64_t(e->blockColsPadded) * e->blockRowsPadded; }

TEST(GhostStage, StillFramesGiveNoCandidates) {
  Scene scene(4);
  Burst burst(scene, {View{0.8}, View{0.8}, View{0.8}}, 512, 384, IMG_FMT_NV21);
  GhostEngine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  e->status = HDR_ERR_ALIGN;  // whatever it holds is left alone
  ASSERT_EQ(e.detect(), HDR_OK);
  EXPECT_EQ(e->status, HDR_ERR_ALIGN);
  EXPECT_EQ(e->excludedFrames, 0);
  const int64_t c = Cells(e.get());
  EXPECT_EQ(SetCells(e->ghostCellsDarkSure, c) + SetCells(e->ghostCellsDark, c) +
                SetCells(e->ghostCellsBright, c) + SetCells(e->ghostCellsBrightSure, c),
            0);
  EXPECT_EQ(e->ghostShare, 0);
  EXPECT_EQ(e->bypass, 0);
  EXPECT_EQ(e->ghostDarkSurePresent, 0);
  EXPECT_TRUE(AllZero16(e->ghostGrid0, 3 * c));  // ghostGrid0..2
  EXPECT_EQ(e->ghostGrid1, e->ghostGrid0 + c);
  EXPECT_EQ(e->ghostGrid2, e->ghostGrid0 + 2 * c);
}

// Every pixel of the square's inner part at thumbnail position (x0, y0):
// a possible dark ghost taken from the reference alone.
void ExpectSquareFromReference(HdrEngine* e, int32_t x0, int32_t y0, const char* where) {
  const int32_t p = e->thumbnails[e->refIndex]->pitch[0];
  const int32_t side = MovingSquare::kSide / 8;
  for (int32_t y = y0 + 2; y < y0 + side - 2; ++y) {
    for (int32_t x = x0 + 2; x < x0 + side - 2; ++x) {
      const size_t i = size_t(y) * p + x;
      ASSERT_NE(e->ghostMaskDark[i], 0) << where << " " << x << ", " << y;
      ASSERT_NE(e->ghostMaskAny[i], 0) << where << " " << x << ", " << y;
      ASSERT_EQ(e->ghostWeightRef[i], 256) << where << " " << x << ", " << y;
      ASSERT_EQ(e->ghostWeightDark[i], 0) << where << " " << x << ", " << y;
    }
  }
}

// Bytes between the width and the pitch of the engine's thumbnail planes.
void ExpectPaddingUntouched(HdrEngine* e) {
  const PlanarImage* t = e->thumbnails[e->refIndex];
  const int32_t w = t->width, h = t->height, p = t->pitch[0];
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = w; x < p; ++x) {
      const size_t i = size_t(y) * p + x;
      for (int32_t k = 0; k < 8; ++k)
        ASSERT_EQ(e->ghostMaskDarkSure[size_t(k) * h * p + i], 0) << k;
      ASSERT_EQ(e->ghostWeightRef[i] + e->ghostWeightDark[i] + e->ghostWeightBright[i], 0);
      ASSERT_EQ(e->ghostSaturated[i], 0);
      ASSERT_EQ(e->brightSpotMask[i], 0);
    }
  }
}

TEST(GhostStage, MovingSquareIsTakenFromTheReferenceAtBothPositions) {
  MovingSquare square(512, 384, 3);
  GhostEngine e;
  ASSERT_EQ(e.prepare(square.burst), HDR_OK);
  ASSERT_EQ(e.detect(), HDR_OK);
  EXPECT_EQ(e->status, 0);
  EXPECT_EQ(e->excludedFrames, 0);
  ExpectSquareFromReference(e.get(), 128 / 8, 128 / 8, "reference position");
  ExpectSquareFromReference(e.get(), 320 / 8, 128 / 8, "darkest frame's position");
  EXPECT_GT(e->ghostShare, 0);
  EXPECT_TRUE(AllZero16(e->ghostGrid0, 3 * Cells(e.get())));
}

TEST(GhostStage, ThumbnailWiderThanItsRowsAreLong) {
  // 3000 pixels wide: a thumbnail of 374 pixels in rows of 376 bytes.
  MovingSquare square(3000, 384, 3, 2048, 2560);
  GhostEngine e;
  ASSERT_EQ(e.prepare(square.burst), HDR_OK);
  ASSERT_EQ(e->thumbnails[e->refIndex]->width, 374);
  ASSERT_EQ(e->thumbnails[e->refIndex]->pitch[0], 376);
  ASSERT_EQ(e.detect(), HDR_OK);
  ExpectSquareFromReference(e.get(), 2048 / 8, 128 / 8, "reference position");
  ExpectSquareFromReference(e.get(), 2560 / 8, 128 / 8, "darkest frame's position");
  ExpectPaddingUntouched(e.get());
}

TEST(GhostStage, TwoFramesPadTheSharedSlotOnce) {
  MovingSquare square(512, 384, 2);
  GhostEngine e;
  ASSERT_EQ(e.prepare(square.burst), HDR_OK);
  ASSERT_EQ(e->brightIndex, e->refIndex);
  const int32_t cols = e->blockCols, rows = e->blockRows, cp = e->blockColsPadded;
  const int64_t c = Cells(e.get());
  const std::vector<uint16_t> before(e->blockMaps, e->blockMaps + 3 * c);
  ASSERT_EQ(e.detect(), HDR_OK);
  for (int32_t slot = 0; slot < 3; ++slot) {
    const uint16_t* compact = before.data() + slot * c;
    const uint16_t* padded = e->blockMaps + slot * c;
    const bool used = slot == e->darkIndex || slot == e->refIndex;
    for (int32_t y = 0; y < e->blockRowsPadded; ++y) {
      for (int32_t x = 0; x < cp; ++x) {
        const int32_t sx = x == 0 ? 0 : (x > cols ? cols - 1 : x - 1);
        const int32_t sy = y == 0 ? 0 : (y > rows ? rows - 1 : y - 1);
        const uint16_t want = used ? compact[sy * cols + sx] : compact[y * cp + x];
        ASSERT_EQ(padded[y * cp + x], want) << "slot " << slot << " cell " << x << ", " << y;
      }
    }
  }
  EXPECT_EQ(SetCells(e->ghostCellsBright, c) + SetCells(e->ghostCellsBrightSure, c), 0);
  EXPECT_GT(SetCells(e->ghostCellsDark, c), 0);
}

// The 3 x 3 mean of a matched copy, as the difference rounds read it.
PlanarImage* Smoothed(const PlanarImage* copy) {
  PlanarImage* s = nullptr;
  EXPECT_EQ(imgCreate(&s, copy->width, copy->height, IMG_FMT_GRAY8, nullptr), HDR_OK);
  for (int32_t y = 0; y < copy->height; ++y) {
    std::memcpy(s->plane[0] + size_t(y) * s->pitch[0], copy->plane[0] + size_t(y) * copy->pitch[0],
                size_t(copy->width));
  }
  EXPECT_EQ(fltBoxMeanU8(nullptr, s->plane[0], s->width, s->height, s->pitch[0], 1, FLT_BOX_MEAN),
            HDR_OK);
  return s;
}

TEST(GhostStage, EightDifferenceBandsEqualOneBand) {
  MovingSquare square(512, 384, 3);
  GhostEngine e;
  ASSERT_EQ(e.prepare(square.burst), HDR_OK);
  ASSERT_EQ(e.detect(), HDR_OK);
  // Without faces or motion the kept copies are the maps as the band
  // threads left them.
  const PlanarImage* t = e->thumbnails[e->refIndex];
  const int32_t w = t->width, h = t->height;
  std::vector<uint8_t> planes(size_t(5) * w * h, 0);
  GstDiffBand band{};
  band.engine = e.get();
  for (int32_t k = 0; k < 5; ++k) band.planes[k] = planes.data() + size_t(k) * w * h;
  band.width = w;
  band.height = h;
  const ImgRect& d = e->validRects[e->darkIndex];
  const ImgRect& b = e->validRects[e->brightIndex];
  band.band = ImgRect{std::max(d.left, b.left), std::max(d.top, b.top), std::min(d.right, b.right),
                      std::min(d.bottom, b.bottom)};
  e->ghostDarkSmooth = Smoothed(e->thumbCopies[e->darkIndex]);
  e->ghostBrightSmooth = Smoothed(e->thumbCopies[e->brightIndex]);
  gstLumaDiffTask(&band);
  imgDestroy(&e->ghostDarkSmooth, nullptr);
  imgDestroy(&e->ghostBrightSmooth, nullptr);
  ASSERT_EQ(gstMotionFlag(planes.data(), w, h), 0);
  EXPECT_EQ(std::memcmp(planes.data() + 2 * size_t(w) * h, e->ghostDarkDiff, size_t(w) * h), 0);
  EXPECT_EQ(std::memcmp(planes.data() + 3 * size_t(w) * h, e->ghostBrightDiff, size_t(w) * h), 0);
}

// An engine prepared once, whose stage can be run again from the same state.
class Rerun {
 public:
  explicit Rerun(Burst& burst) {
    EXPECT_EQ(e_.prepare(burst), HDR_OK);
    saved_ = *e_.get();
    maps_.assign(e_->blockMaps, e_->blockMaps + 3 * Cells(e_.get()));
    baseline_ = CvxTestLiveBlocks(e_.mem());
  }
  // The stage from the prepared state; its buffers are released afterwards
  // and nothing else may be left.
  template <typename Check>
  int32_t run(Check check) {
    *e_.get() = saved_;
    std::copy(maps_.begin(), maps_.end(), e_->blockMaps);
    const int32_t rc = e_.detect();
    check(e_.get(), rc);
    gstReleaseBuffers(e_.mem(), e_.get());
    EXPECT_EQ(CvxTestLiveBlocks(e_.mem()), baseline_) << "blocks left by the stage";
    return rc;
  }
  CvxMemHandle mem() const { return e_.mem(); }

 private:
  GhostEngine e_;
  HdrEngine saved_{};
  std::vector<uint16_t> maps_;
  int64_t baseline_ = 0;
};

// Exactly one of the three weights is 256 at every pixel, the others 0.
bool OneFullWeightPerPixel(const HdrEngine* e) {
  const PlanarImage* t = e->thumbnails[e->refIndex];
  for (int32_t y = 0; y < t->height; ++y) {
    for (int32_t x = 0; x < t->width; ++x) {
      const size_t i = size_t(y) * t->pitch[0] + x;
      const int32_t r = e->ghostWeightRef[i], d = e->ghostWeightDark[i],
                    b = e->ghostWeightBright[i];
      if (r + d + b != 256 || (r != 0 && r != 256) || (d != 0 && d != 256)) return false;
    }
  }
  return true;
}

// A bright area of the reference (taken from the darkest frame), still in
// every frame, so that the filtered weights differ from the unfiltered ones.
void AddBrightArea(MovingSquare& square) {
  const uint8_t luma[3] = {135, 240, 255};
  for (int32_t k = 0; k < square.burst.count(); ++k) {
    PlanarImage& f = square.burst.frames[size_t(k)].image;
    for (int32_t y = 256; y < 384; ++y)
      std::memset(f.plane[0] + size_t(y) * f.pitch[0] + 384, luma[k], 128);
  }
}

TEST(GhostStage, EveryAllocationFailureEndsCleanly) {
  MovingSquare square(512, 384, 3);
  AddBrightArea(square);
  Rerun stage(square.burst);
  int64_t allocations = 0;
  stage.run([&](HdrEngine* e, int32_t rc) {
    EXPECT_EQ(rc, HDR_OK);
    EXPECT_FALSE(OneFullWeightPerPixel(e)) << "the filters change nothing here";
  });
  int32_t unfilteredRuns = 0, optionalRuns = 0;
  for (int64_t n = 1;; ++n) {
    const int64_t before = CvxTestAllocCount();
    int32_t rc;
    {
      vtrtest::FailNthAlloc fail(n);
      rc = stage.run([&](HdrEngine* e, int32_t code) {
        if (code == HDR_OK && e->ghostWeightRef != nullptr && OneFullWeightPerPixel(e)) {
          ++unfilteredRuns;
        }
      });
    }
    const int64_t made = CvxTestAllocCount() - before;
    if (made < n) {
      EXPECT_EQ(rc, HDR_OK);
      allocations = n - 1;
      break;
    }
    // Only the optional steps may fail without failing the stage.
    if (rc == HDR_OK) {
      ++optionalRuns;
    } else {
      EXPECT_EQ(rc, HDR_ERR_NOMEM) << "allocation " << n;
    }
  }
  EXPECT_GT(allocations, 20);
  EXPECT_LT(optionalRuns, allocations / 2);
  // The run whose filter copy was refused kept the weights of the regions.
  EXPECT_EQ(unfilteredRuns, 1);
}

TEST(GhostStage, FailedThreadStartsEndTheStageAfterJoining) {
  MovingSquare square(384, 256, 3, 64, 224, 64);
  Rerun stage(square.burst);
  // Two difference rounds of eight, three threshold passes, two filters of
  // eight bands: 35 starts.
  for (const int32_t starts : {0, 3, 8, 13, 16, 17, 18, 19, 24, 27, 34}) {
    vtrtest::FailThreadStartsAfter fail(starts);
    EXPECT_EQ(stage.run([](HdrEngine*, int32_t) {}), HDR_ERR_THREAD) << starts;
  }
  vtrtest::FailThreadStartsAfter fail(35);
  EXPECT_EQ(stage.run([](HdrEngine*, int32_t) {}), HDR_OK);
}

// What one call of the stage leaves, for comparing engines.
struct Result {
  std::vector<uint8_t> cells, masks;
  std::vector<uint16_t> weights;
  std::vector<int32_t> words;
};

Result Capture(HdrEngine* e) {
  const PlanarImage* t = e->thumbnails[e->refIndex];
  const size_t plane = size_t(t->height) * t->pitch[0];
  const uint8_t* cells = reinterpret_cast<const uint8_t*>(e->ghostGrid0);
  Result r;
  r.cells.assign(cells, cells + 10 * Cells(e));
  r.masks.assign(e->ghostMaskDarkSure, e->ghostMaskDarkSure + 8 * plane);
  r.weights.assign(e->ghostWeightRef, e->ghostWeightRef + 3 * plane);
  r.words = {e->status,         e->excludedFrames,      e->bypass,          e->ghostShare,
             e->ghostDarkBlack, e->ghostBrightRefCells, e->brightSpotCount, e->shadowLevel,
             e->darkClipLevel,  e->ghostDarkSurePresent};
  return r;
}

TEST(GhostStage, ReusedEngineEqualsAFreshOne) {
  GhostEngine reused, fresh;
  Result first, second, third;
  {
    MovingSquare a(512, 384, 3);
    ASSERT_EQ(reused.prepare(a.burst), HDR_OK);
    reused->regFailed[reused->darkIndex] = 1;  // a first call that drops a frame
    ASSERT_EQ(reused.detect(), HDR_OK);
    reused.release();
  }
  {
    MovingSquare b(512, 384, 3);
    ASSERT_EQ(reused.prepare(b.burst), HDR_OK);
    ASSERT_EQ(reused.detect(), HDR_OK);
    second = Capture(reused.get());
    reused.release();
  }
  {
    MovingSquare c(512, 384, 3);
    ASSERT_EQ(fresh.prepare(c.burst), HDR_OK);
    ASSERT_EQ(fresh.detect(), HDR_OK);
    first = Capture(fresh.get());
  }
  EXPECT_EQ(first.words, second.words);
  EXPECT_TRUE(first.cells == second.cells);
  EXPECT_TRUE(first.masks == second.masks);
  EXPECT_TRUE(first.weights == second.weights);
}

TEST(GhostStage, MissingInputsAreReported) {
  GhostEngine e;
  EXPECT_EQ(gstDetectGhosts(e.mem(), nullptr), HDR_ERR_NOMEM);
  EXPECT_EQ(e.detect(), HDR_ERR_NOMEM);  // nothing prepared
}

}  // namespace
