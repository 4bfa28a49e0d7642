// pair_fixture.h: a two-frame call of the alternative engine for the tests
// of its ghost stage and face task (A = frame 0, R = frame 1, work images
// of w x h at scale 4), and stand-ins for the face detector and the face
// mask engine installed in the face-services table.
#ifndef TESTS_ALTENGINE_PAIR_FIXTURE_H_
#define TESTS_ALTENGINE_PAIR_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "altengine/alt_engine.h"
#include "altengine/face_services.h"
#include "altengine/frame_stats.h"
#include "fusion_fixture.h"
#include "support/alt_call_images.h"
#include "support/coded_image.h"
#include "support/memory.h"

namespace vtrtest {

// What the stand-ins do and what they saw. A test fills the first group,
// runs, and reads the second after the task has ended.
struct FaceStubs {
  int32_t initResult = FD_OK;
  int32_t detectResult = FD_OK;
  std::vector<FaceRect> boxes;  // the detector's faces
  std::vector<int32_t> codes;
  int32_t createResult = 0;
  bool realMaskEngine = false;  // else the mask is 255 over `pattern`, 0 elsewhere
  FaceRect pattern{0, 0, -1, -1};

  int32_t initCalls = 0, detectCalls = 0, uninitCalls = 0, processCalls = 0;
  std::vector<FaceRect> listRects;  // the face list of the last fmProcess
  std::vector<int32_t> listAngles;
};

inline FaceStubs gFaceStubs;

inline int32_t StubInit(CvxMemHandle, FaceDetector** out, int32_t, int32_t, int32_t) {
  ++gFaceStubs.initCalls;
  if (gFaceStubs.initResult != FD_OK) return gFaceStubs.initResult;
  *out = reinterpret_cast<FaceDetector*>(&gFaceStubs);
  return FD_OK;
}

inline int32_t StubDetect(CvxMemHandle, FaceDetector*, PlanarImage*, FaceDetectResult* out,
                          FdFaceCallback, uint32_t, uint32_t, uint32_t) {
  ++gFaceStubs.detectCalls;
  const int32_t n = int32_t(gFaceStubs.boxes.size()) < 5 ? int32_t(gFaceStubs.boxes.size()) : 5;
  for (int32_t i = 0; i < n; ++i) {
    out->rects[i] = gFaceStubs.boxes[i];
    out->orientations[i] = gFaceStubs.codes[i];
  }
  out->count = n;
  return gFaceStubs.detectResult;
}

inline int32_t StubUninit(CvxMemHandle, FaceDetector*) {
  ++gFaceStubs.uninitCalls;
  return 0;
}

inline int32_t StubCreate(CvxMemHandle mem, FaceMaskEngine** out) {
  if (gFaceStubs.createResult != 0) return gFaceStubs.createResult;
  if (gFaceStubs.realMaskEngine) return fmCreate(mem, out);
  *out = reinterpret_cast<FaceMaskEngine*>(&gFaceStubs);
  return 0;
}

inline int32_t StubProcess(FaceMaskEngine* e, const PlanarImage* image, const FaceList* faces,
                           MaskPlane* mask) {
  ++gFaceStubs.processCalls;
  gFaceStubs.listRects.assign(faces->rects, faces->rects + faces->count);
  gFaceStubs.listAngles.assign(faces->angles, faces->angles + faces->count);
  if (gFaceStubs.realMaskEngine) return fmProcess(e, image, faces, mask);
  const FaceRect& p = gFaceStubs.pattern;
  for (int32_t y = 0; y < mask->height; ++y) {
    for (int32_t x = 0; x < mask->pitch; ++x) {
      const bool in = x >= p.left && x <= p.right && y >= p.top && y <= p.bottom;
      mask->data[int64_t(y) * mask->pitch + x] = in ? 255 : 0;
    }
  }
  return 0;
}

inline void StubDestroy(FaceMaskEngine* e) {
  if (gFaceStubs.realMaskEngine) fmDestroy(e);
}

// Installs the stand-ins with cleared state for the scope.
class ScopedFaceStubs {
 public:
  ScopedFaceStubs() {
    gFaceStubs = FaceStubs{};
    altFaceServices =
        AltFaceServices{StubInit, StubDetect, StubUninit, StubCreate, StubProcess, StubDestroy};
  }
  ~ScopedFaceStubs() { altFaceServices = altRealFaceServices(); }
  ScopedFaceStubs(const ScopedFaceStubs&) = delete;
  ScopedFaceStubs& operator=(const ScopedFaceStubs&) = delete;
  FaceStubs& operator*() const { return gFaceStubs; }
  FaceStubs* operator->() const { return &gFaceStubs; }
};

// The images of a two-frame call with w x h work images (both even). The
// pool holds the call, the face task's 10 MiB block and room for the stage.
class PairCall {
 public:
  PairCall(int32_t w, int32_t h)
      : pool_(size_t(160) * size_t(w) * size_t(h) + (size_t(14) << 20)) {
    EXPECT_EQ(altCreateEngine(pool_.mem(), &e_), HDR_OK);
    call_ = new AltCallImages(pool_.mem(), e_, w * 4, h * 4, 4);
    EXPECT_EQ(call_->Make(), HDR_OK);
    EXPECT_EQ(call_->MakePairMasks(), HDR_OK);
    e_->frameCount = 2;
    e_->darkIndex = 0;
    e_->refIndex = 1;
    e_->pointCount = 0;
    e_->params.level = 6;
    e_->darkMatch240 = 255;
    e_->validRects[0] = ImgRect{0, 0, w, h};
    for (PlanarImage* img : {R(), A(), matchedA()}) {
      for (int p = 0; p < 3; ++p) FillPlane(img, p, p == 0 ? 100 : 128);
    }
    for (PlanarImage* img : {e_->darkDiffMap, e_->darkUseMask, e_->darkGhostMask,
                             e_->darkUseSoft, e_->ghostSoft, e_->blendMasks[0],
                             e_->blendMasks[1]}) {
      FillBytes(img, 77);
    }
  }
  ~PairCall() {
    delete call_;
    altDestroyEngine(pool_.mem(), e_);
  }
  PairCall(const PairCall&) = delete;
  PairCall& operator=(const PairCall&) = delete;

  AltEngine* e() const { return e_; }
  CvxMemHandle mem() const { return pool_.mem(); }
  const TestPool& pool() const { return pool_; }
  int32_t w() const { return call_->workW(); }
  int32_t h() const { return call_->workH(); }
  int32_t bw() const { return e_->paddedCols; }
  int32_t bh() const { return e_->paddedRows; }
  PlanarImage* R() const { return e_->thumbnails[1]; }
  PlanarImage* A() const { return e_->thumbnails[0]; }
  PlanarImage* matchedA() const { return e_->matched[0]; }

  // The compact block maps and histograms of the two work images, as the
  // driver measures them.
  void MeasureFrames() {
    for (int i = 0; i < 2; ++i) {
      altFrameStatsPair(e_->thumbnails[i], e_->blockMaps[i], e_->cellCols, e_->cellRows,
                        e_->histograms[i], nullptr, e_->linearLut8, e_->scale, e_->cellSize);
    }
  }

  // Sets compact block map i (cellCols x cellRows) from f(X, Y).
  void SetBlockMap(int i, const std::function<int32_t(int32_t, int32_t)>& f) {
    for (int32_t y = 0; y < e_->cellRows; ++y) {
      for (int32_t x = 0; x < e_->cellCols; ++x) {
        e_->blockMaps[i][int64_t(y) * e_->cellCols + x] = uint16_t(f(x, y));
      }
    }
  }

 private:
  TestPool pool_;
  AltEngine* e_ = nullptr;
  AltCallImages* call_ = nullptr;
};

inline uint32_t HashPlane(const PlanarImage* img, uint32_t h = 2166136261u) {
  return HashRows(img->plane[0], img->pitch[0], img->width, img->height, h);
}

}  // namespace vtrtest

#endif  // TESTS_ALTENGINE_PAIR_FIXTURE_H_
