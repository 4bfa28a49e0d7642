// alt_call_images.h: the per-call images and buffers of the alternative
// engine's three-frame call, made on an AltEngine for a frame size and work
// scale as the driver makes them, so that its stages can be tested before
// the driver exists. The pixels are not cleared (as the driver leaves them),
// but for saturationLut.
#ifndef TESTS_SUPPORT_ALT_CALL_IMAGES_H_
#define TESTS_SUPPORT_ALT_CALL_IMAGES_H_

#include <cstdint>
#include <initializer_list>

#include "altengine/alt_engine.h"
#include "altengine/borders.h"
#include "image/alloc.h"
#include "image/image.h"

namespace vtrtest {

class AltCallImages {
 public:
  // Sets the engine's scale, cell, block-grid and full-size grid fields for
  // W x H frames at scale 4 or 8; Make() then creates the buffers.
  AltCallImages(CvxMemHandle mem, AltEngine* e, int32_t W, int32_t H, int32_t scale)
      : mem_(mem), e_(e), w_((W / (2 * scale)) * 2), h_((H / (2 * scale)) * 2) {
    e->frameCount = 3;
    e->scale = scale;
    e->scaleLog2 = scale == 8 ? 3 : 2;
    e->cellSize = scale == 8 ? 32 : 16;
    e->cellCols = (W + e->cellSize - 1) / e->cellSize;
    e->cellRows = (H + e->cellSize - 1) / e->cellSize;
    e->paddedCols = e->cellCols + 2;
    e->paddedRows = e->cellRows + 2;
    e->gridCell = 256;
    e->gridShift = 8;
    e->gridCols = (W + 255) / 256 + 2;
    e->gridRows = (H + 255) / 256 + 2;
    frameW_ = W;
    frameH_ = H;
  }
  ~AltCallImages() { Release(); }
  AltCallImages(const AltCallImages&) = delete;
  AltCallImages& operator=(const AltCallImages&) = delete;

  int32_t workW() const { return w_; }
  int32_t workH() const { return h_; }

  // Creates every buffer of the call in the driver's order. 0, or the first
  // failure (what was made stays until Release).
  int32_t Make() {
    AltEngine* e = e_;
    int32_t rc = HDR_OK;
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Image(&e->thumbnails[i], IMG_FMT_YUV444P);
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Image(&e->matched[i], IMG_FMT_YUV444P);
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Buffer(&e->histograms[i], 256);
    const int64_t cells = int64_t(e->paddedCols) * e->paddedRows;
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Buffer(&e->blockMaps[i], cells);
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) {
      rc = Buffer(&e->pointsX[i], 256);
      if (rc == HDR_OK) e->pointsY[i] = e->pointsX[i] + 128;
    }
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Buffer(&e->pointFlags[i], 128);
    const int64_t nodes = int64_t(e->gridCols) * e->gridRows;
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) {
      rc = Buffer(&e->gridX[i], 2 * nodes);
      if (rc == HDR_OK) e->gridY[i] = e->gridX[i] + nodes;
    }
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Image(&e->weights[i], IMG_FMT_GRAY8);
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Image(&e->blendMasks[i], IMG_FMT_GRAY8);
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = Image(&e->corrections[i], IMG_FMT_YUV444P);
    for (int i = 0; i < 2 && rc == HDR_OK; ++i) rc = Buffer(&e->brightLuts[i], 256);
    PlanarImage** masks[] = {&e->highlightMask, &e->darkUseMask,     &e->darkGhostMask,
                             &e->brightUseMask, &e->brightGhostMask, &e->ghostMask,
                             &e->darkUseSoft,   &e->ghostSoft,       &e->brightUseSoft,
                             &e->darkDiffMap,   &e->brightDiffMap};
    for (PlanarImage** m : masks) {
      if (rc == HDR_OK) rc = Image(m, IMG_FMT_GRAY8);
    }
    if (rc == HDR_OK) rc = Image(&e->fused, IMG_FMT_YUV444P);
    if (rc == HDR_OK) rc = Image(&e->fusedLuma, IMG_FMT_GRAY16);
    if (rc == HDR_OK) rc = Buffer(&e->coeffA, int64_t(w_) * h_);
    if (rc == HDR_OK) rc = Buffer(&e->coeffB, int64_t(w_) * h_);
    if (rc == HDR_OK) rc = Buffer(&e->saturationLut, 4096);
    if (rc == HDR_OK) CvxMemSet(e->saturationLut, 0, 4096);
    return rc;
  }

  // The two face masks of the two-frame call, cleared.
  int32_t MakePairMasks() {
    int32_t rc = HDR_OK;
    for (PlanarImage** m : {&e_->pairMaskA, &e_->pairMaskB}) {
      if (rc == HDR_OK) rc = Image(m, IMG_FMT_GRAY8);
      if (rc == HDR_OK) CvxMemSet((*m)->plane[0], 0, size_t((*m)->pitch[0]) * size_t(h_));
    }
    return rc;
  }

  // The two full-size NV21 images of the mesh warp.
  int32_t MakeWarped() {
    int32_t rc = HDR_OK;
    for (int i = 0; i < 2 && rc == HDR_OK; ++i) {
      rc = imgCreate(&e_->warped[i], frameW_, frameH_, IMG_FMT_NV21, mem_);
    }
    return rc;
  }

  // The borders the driver gives its maps before the band transfer.
  int32_t Border() {
    AltEngine* e = e_;
    int32_t rc = HDR_OK;
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = altPadBorder1(mem_, &e->blendMasks[i]);
    for (int i = 0; i < 3 && rc == HDR_OK; ++i) rc = altPadBorder1Yuv(mem_, &e->corrections[i]);
    for (int16_t** c : {&e->coeffA, &e->coeffB}) {
      if (rc == HDR_OK) {
        uint16_t* plane = reinterpret_cast<uint16_t*>(*c);
        rc = altPadBorderU16(mem_, &plane, w_, h_);
        *c = reinterpret_cast<int16_t*>(plane);
      }
    }
    return rc;
  }

  // Frees everything made, clearing each field.
  void Release() {
    AltEngine* e = e_;
    for (int i = 0; i < 3; ++i) {
      imgDestroy(&e->thumbnails[i], mem_);
      imgDestroy(&e->matched[i], mem_);
      imgMemRelease(mem_, e->histograms[i]);
      imgMemRelease(mem_, e->blockMaps[i]);
      imgMemRelease(mem_, e->pointsX[i]);
      e->pointsY[i] = nullptr;
      imgMemRelease(mem_, e->pointFlags[i]);
      imgMemRelease(mem_, e->gridX[i]);
      e->gridY[i] = nullptr;
      imgDestroy(&e->weights[i], mem_);
      imgDestroy(&e->blendMasks[i], mem_);
      imgDestroy(&e->corrections[i], mem_);
    }
    for (int i = 0; i < 2; ++i) {
      imgMemRelease(mem_, e->brightLuts[i]);
      imgDestroy(&e->warped[i], mem_);
    }
    for (PlanarImage** m :
         {&e->highlightMask, &e->darkUseMask, &e->darkGhostMask, &e->brightUseMask,
          &e->brightGhostMask, &e->ghostMask, &e->darkUseSoft, &e->ghostSoft, &e->brightUseSoft,
          &e->darkDiffMap, &e->brightDiffMap, &e->fused, &e->fusedLuma, &e->pairMaskA,
          &e->pairMaskB}) {
      imgDestroy(m, mem_);
    }
    imgMemRelease(mem_, e->coeffA);
    imgMemRelease(mem_, e->coeffB);
    imgMemRelease(mem_, e->saturationLut);
  }

 private:
  int32_t Image(PlanarImage** out, uint32_t format) { return imgCreate(out, w_, h_, format, mem_); }
  template <typename T>
  int32_t Buffer(T** out, int64_t count) {
    *out = imgMemAllocArray<T>(mem_, count);
    return *out != nullptr ? HDR_OK : HDR_ERR_NOMEM;
  }

  CvxMemHandle mem_;
  AltEngine* e_;
  int32_t w_;
  int32_t h_;
  int32_t frameW_ = 0;
  int32_t frameH_ = 0;
};

}  // namespace vtrtest

#endif  // TESTS_SUPPORT_ALT_CALL_IMAGES_H_
