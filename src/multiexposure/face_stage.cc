// face_stage.cc: the caller's faces into the thumbnail face mask.
#include "multiexposure/face_stage.h"

#include "facemask/facemask.h"
#include "facemask/work_image.h"
#include "image/alloc.h"

namespace {

// The face mask engine's run over the face image; its result is not used.
int32_t runFaceMaskEngine(CvxMemHandle mem, HdrEngine* engine, const PlanarImage* faceImage) {
  // The caller's boxes and angles are copied into arrays from mem, so the engine is not handed the
  // caller's own arrays; n is at least 1 here because hdrFaceStage returns earlier without faces.
  const FaceDetectResult* faces = engine->faces;
  const int32_t n = faces->count;
  FaceRect* rects = imgMemAllocArray<FaceRect>(mem, n);
  int32_t* angles = imgMemAllocArray<int32_t>(mem, n);
  uint8_t* block = static_cast<uint8_t*>(imgMemAlloc(mem, kHdrFaceBlockBytes));
  CvxMemHandle privateMem =
      block != nullptr ? CvxMemMgrCreate(block, size_t(kHdrFaceBlockBytes)) : nullptr;
  FaceMaskEngine* fm = nullptr;
  int32_t rc = HDR_ERR_NOMEM;
  // The checks run left to right, so fmCreate is reached only with both arrays and a manager in
  // hand. If any check fails, rc keeps HDR_ERR_NOMEM and control falls through to the same
  // cleanup.
  if (rects != nullptr && angles != nullptr && privateMem != nullptr &&
      fmCreate(privateMem, &fm) == FM_OK) {
    for (int32_t i = 0; i < n; ++i) {
      rects[i] = faces->rects[i];
      angles[i] = faces->orientations[i];
    }
    const FaceList list{rects, angles, nullptr, n};
    // This copies only the descriptor: the pixels stay shared with faceImage, while the format
    // field changes to the engine's own code without touching the caller's image.
    PlanarImage image48 = *faceImage;
    image48.format = FM_FMT_NV21;
    // The mask borrows the plane of engine->faceMask, so what the engine writes lands there
    // directly and needs no copy back.
    MaskPlane mask{engine->faceMask->plane[0], engine->faceMask->pitch[0],
                   engine->faceMask->width, engine->faceMask->height};
    (void)fmProcess(fm, &image48, &list, &mask);
    fmDestroy(fm);
    rc = HDR_OK;
  }
  // The order matters: the engine was created from the private manager and the manager lies over
  // block, so each goes before the memory it stands on. After a failed step some of these handles
  // are null.
  CvxMemMgrDestroy(privateMem);
  CvxMemFree(mem, block);
  imgMemRelease(mem, rects);
  imgMemRelease(mem, angles);
  return rc;
}

}  // namespace

void hdrConvertFaceImage(const PlanarImage* thumb, uint8_t* luma, uint8_t* chroma) {
  const int32_t w = thumb->width, h = thumb->height, p = thumb->pitch[0];
  // Whole rows are copied, padding included, so the destination must have the same pitch;
  // hdrFaceStage compares the pitches before it calls.
  CvxMemCpy(luma, thumb->plane[0], size_t(int64_t(h) * p));
  const uint8_t* u = thumb->plane[1];
  const uint8_t* v = thumb->plane[2];
  const int32_t pu = thumb->pitch[1], pv = thumb->pitch[2];
  // A chroma row is made only when both of its source rows exist, so an odd last row or column
  // adds no chroma.
  for (int32_t j = 0; 2 * j + 1 < h; ++j) {
    const uint8_t* u0 = u + int64_t(2 * j) * pu;
    const uint8_t* v0 = v + int64_t(2 * j) * pv;
    uint8_t* out = chroma + int64_t(j) * p;
    for (int32_t x = 0; x + 1 < w; x += 2) {
      // V goes first, as NV21 expects. Adding 2 rounds to nearest: samples 10, 11, 12 and 14 give
      // (47 + 2) >> 2 = 12. Four samples of 255 give 255, so the cast loses nothing.
      out[x] = uint8_t((v0[x] + v0[x + 1] + v0[pv + x] + v0[pv + x + 1] + 2) >> 2);
      out[x + 1] = uint8_t((u0[x] + u0[x + 1] + u0[pu + x] + u0[pu + x + 1] + 2) >> 2);
    }
  }
}

int32_t hdrFaceStage(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_NOMEM;
  // The previous mask and count are dropped before any exit, so a call without faces, or one that
  // fails, cannot leave an older call's faces in the engine.
  imgDestroy(&engine->faceMask, mem);
  engine->faceCount = 0;
  // Without faces the stage makes nothing, not even the 30 MiB block.
  if (engine->faces == nullptr || engine->faces->count < 1 || engine->faces->rects == nullptr ||
      engine->faces->orientations == nullptr) {
    return HDR_OK;
  }
  const PlanarImage* thumb0 = engine->thumbnails[0];
  const PlanarImage* ref = engine->thumbnails[engine->refIndex];
  // The images are created with thumb0's size but filled from ref, so differing sizes would make
  // the conversion overrun them.
  if (thumb0 == nullptr || ref == nullptr || ref->width != thumb0->width ||
      ref->height != thumb0->height) {
    return HDR_ERR_NOMEM;
  }
  PlanarImage* faceImage = nullptr;
  if (imgCreate(&engine->faceMask, thumb0->width, thumb0->height, IMG_FMT_GRAY8, mem) != HDR_OK ||
      imgCreate(&faceImage, thumb0->width, thumb0->height, IMG_FMT_NV21, mem) != HDR_OK) {
    return HDR_ERR_NOMEM;
  }
  // The conversion writes both planes with the thumbnail's pitch.
  if (faceImage->pitch[0] != ref->pitch[0] || faceImage->pitch[1] != ref->pitch[0]) {
    imgDestroy(&faceImage, mem);
    return HDR_ERR_NOMEM;
  }
  hdrConvertFaceImage(ref, faceImage->plane[0], faceImage->plane[1]);
  const int32_t rc = runFaceMaskEngine(mem, engine, faceImage);
  imgDestroy(&faceImage, mem);
  // The count is set only after the engine ran, so a nonzero faceCount implies that faceMask
  // exists.
  if (rc == HDR_OK) engine->faceCount = engine->faces->count;
  return rc;
}
