// face_task_pair.cc: the two-frame face task body: faces from the detector
// or the caller, the face boxes, the two face masks of the mask engine
// joined by a chroma graph cut, the body ramp of the first face, the dark
// parts of the reference and a guided filter.
#include "altengine/face_task_pair.h"

#include "altengine/borders.h"
#include "altengine/face_services.h"
#include "altengine/ghost_masks.h"
#include "altengine/plane_view.h"
#include "facemask/work_image.h"
#include "image/alloc.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"
#include "image/graphcut.h"
#include "image/morphology.h"
#include "image/numeric.h"
#include "vantrel_hdr.h"

namespace {

inline int32_t minI(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t maxI(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t absI(int32_t v) { return v < 0 ? -v : v; }

// Face masks are kept where they exceed this.
constexpr uint8_t kMaskThreshold = 128;
// Growth of the other frame's face mask into the cut's sink boundary.
constexpr int32_t kCutDilate = 16;
// Smoothing of the reference's face mask, twice the mean.
constexpr int32_t kMaskBoxRadius = 16;
// Guided filter of the final map.
constexpr int32_t kGuideRadius = 8;
constexpr double kGuideEps = 1.0;
// Reference lumas up to this are taken whole; up to kDarkRampEnd the map
// rises to 383 - 2v.
constexpr int32_t kDarkFull = 63;
constexpr int32_t kDarkRampEnd = 191;

inline uint8_t* rowOf(PlanarImage* img, int32_t y) {
  return img->plane[0] + int64_t(y) * img->pitch[0];
}
inline const uint8_t* rowOf(const PlanarImage* img, int32_t y) {
  return img->plane[0] + int64_t(y) * img->pitch[0];
}

// The task's arrays: the detector's result, then the face list's copies.
struct FaceArrays {
  FaceRect* rects = nullptr;
  int32_t* codes = nullptr;
  FaceRect* listRects = nullptr;
  int32_t* listAngles = nullptr;

  void release(CvxMemHandle mem) {
    imgMemRelease(mem, listAngles);
    imgMemRelease(mem, listRects);
    imgMemRelease(mem, codes);
    imgMemRelease(mem, rects);
  }
};

// Boxes of codes 2 and 3 (faces on their side) shrink vertically to 80 %
// about their centre.
void shrinkSideFaces(FaceRect* rects, const int32_t* codes, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    if (codes[i] != 2 && codes[i] != 3) continue;
    FaceRect& r = rects[i];
    const int32_t half = (r.bottom - r.top) / 2;
    const int32_t c = r.top + half;
    const int32_t q = (8 * half) / 10;
    r.top = c - q;
    r.bottom = c + q;
  }
}

// Every side of every box into the w x h image, then 255 over each box,
// bounds inclusive.
void clampAndMarkBoxes(FaceRect* rects, int32_t n, PlanarImage* maskB, int32_t w, int32_t h) {
  for (int32_t i = 0; i < n; ++i) {
    FaceRect& r = rects[i];
    r.left = imgClampI32(r.left, 0, w - 1);
    r.right = imgClampI32(r.right, 0, w - 1);
    r.top = imgClampI32(r.top, 0, h - 1);
    r.bottom = imgClampI32(r.bottom, 0, h - 1);
    for (int32_t y = r.top; y <= r.bottom; ++y) {
      uint8_t* row = rowOf(maskB, y);
      for (int32_t x = r.left; x <= r.right; ++x) row[x] = 255;
    }
  }
}

// 255 where the mask exceeds 128, else 0.
void thresholdMask(PlanarImage* m, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = rowOf(m, y);
    for (int32_t x = 0; x < w; ++x) row[x] = row[x] > kMaskThreshold ? 255 : 0;
  }
}

inline void copyMask(const PlanarImage* src, PlanarImage* dst, int32_t w, int32_t h) {
  altCopyPlane(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], w, h);
}

// The NV21 work image as the mask engine reads it (its code 48).
PlanarImage maskEngineImage(const PlanarImage* nv21) {
  PlanarImage img{};
  img.format = FM_FMT_NV21;
  img.width = nv21->width;
  img.height = nv21->height;
  img.plane[0] = nv21->plane[0];
  img.plane[1] = nv21->plane[1];
  img.pitch[0] = nv21->pitch[0];
  img.pitch[1] = nv21->pitch[1];
  return img;
}

inline MaskPlane maskPlaneOf(PlanarImage* m) {
  return MaskPlane{m->plane[0], m->pitch[0], m->width, m->height};
}

// Steps from the face list on: both face masks, their cut, the ramp, the
// dark reference and the guided filter. 0 or fmCreate's code.
int32_t buildMasks(FaceTaskPair* t, const AltFaceServices& fs, const FaceList& list,
                   int32_t firstCode) {
  CvxMemHandle mem = t->memory;
  const int32_t w = t->thumbRef->width, h = t->thumbRef->height;
  FaceMaskEngine* engine = nullptr;
  const int32_t rc = fs.maskCreate(mem, &engine);
  if (rc != 0) return rc;
  const PlanarImage ref = maskEngineImage(t->nv21Ref);
  const PlanarImage dark = maskEngineImage(t->nv21Dark);
  MaskPlane planeA = maskPlaneOf(t->maskA);
  MaskPlane planeOther = maskPlaneOf(t->maskOther);
  // A face the engine cannot segment leaves its part of the mask clear.
  fs.maskProcess(engine, &ref, &list, &planeA);
  fs.maskProcess(engine, &dark, &list, &planeOther);
  fs.maskDestroy(engine);

  thresholdMask(t->maskA, w, h);
  thresholdMask(t->maskOther, w, h);
  // Source seeds: the face in both frames; sink: away from the other
  // frame's face; the cut follows the other frame's chroma edges.
  copyMask(t->maskOther, t->seedMask, w, h);
  altMaskAnd(t->seedMask->plane[0], w, h, t->seedMask->pitch[0], t->maskA->plane[0],
             t->maskA->pitch[0]);
  copyMask(t->maskOther, t->cutMask, w, h);
  mskDilate(t->cutMask->plane[0], t->cutMask->pitch[0], w, h, kCutDilate);
  // Faces are optional: a cut or filter without memory leaves a coarser map.
  fltGraphCutChroma(mem, t->thumbDark, t->seedMask, t->cutMask, t->cutMask);
  copyMask(t->cutMask, t->maskOther, w, h);
  altRepeatBorder2(t->maskOther->plane[0], w, h, t->maskOther->pitch[0]);

  fltBoxMeanU8(mem, t->maskA->plane[0], w, h, t->maskA->pitch[0], kMaskBoxRadius,
               FLT_BOX_MEAN_TWICE);
  altMaskAnd(t->maskA->plane[0], w, h, t->maskA->pitch[0], t->maskOther->plane[0],
             t->maskOther->pitch[0]);
  copyMask(t->maskA, t->maskB, w, h);

  altFaceBodyRamp(t->maskA, list.rects[0], firstCode);
  altFaceDarkReference(t->maskA, t->thumbRef);
  copyMask(t->maskA, t->maskOther, w, h);
  fltGuided(mem, t->thumbRef, t->maskOther, kGuideRadius, nullptr, t->maskA, kGuideEps);
  return 0;
}

}  // namespace

void altFaceBodyRamp(PlanarImage* maskA, const FaceRect& r, int32_t code) {
  const int32_t w = maskA->width, h = maskA->height;
  const int32_t l = r.left, t = r.top, rt = r.right, b = r.bottom;
  if (code == 1 || code == 4) {
    const int32_t x0 = maxI((3 * l - rt + 1) / 2, 0), x1 = minI((3 * rt - l + 1) / 2, w);
    const int32_t m = (x0 + x1) / 2;
    const int32_t y0 = code == 1 ? b : 0, y1 = code == 1 ? h : t;
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t away = code == 1 ? y - b : t - y;
      uint8_t* row = rowOf(maskA, y);
      for (int32_t x = x0; x < x1; ++x) row[x] = uint8_t(maxI(255 - away - 2 * absI(x - m), 0));
    }
  } else if (code == 2 || code == 3) {
    const int32_t y0 = maxI((3 * t - b + 1) / 2, 0), y1 = minI((3 * b - t + 1) / 2, h);
    const int32_t m = (y0 + y1) / 2;
    const int32_t x0 = code == 2 ? rt : 0, x1 = code == 2 ? w : l;
    for (int32_t y = y0; y < y1; ++y) {
      const int32_t across = 2 * absI(y - m);
      uint8_t* row = rowOf(maskA, y);
      for (int32_t x = x0; x < x1; ++x) {
        const int32_t away = code == 2 ? x - rt : l - x;
        row[x] = uint8_t(maxI(255 - away - across, 0));
      }
    }
  }
}

void altFaceDarkReference(PlanarImage* maskA, const PlanarImage* ref) {
  const int32_t w = maskA->width, h = maskA->height;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = rowOf(maskA, y);
    const uint8_t* v = rowOf(ref, y);
    for (int32_t x = 0; x < w; ++x) {
      if (v[x] <= kDarkFull) {
        row[x] = 255;
      } else if (v[x] <= kDarkRampEnd) {
        row[x] = uint8_t(maxI(row[x], 383 - 2 * v[x]));
      }
    }
  }
}

void altYuv444ToNv21(const PlanarImage* src, uint8_t* dstY, uint8_t* const* dstVU) {
  if (src == nullptr || dstY == nullptr || dstVU == nullptr || *dstVU == nullptr) return;
  const int64_t pitch = src->pitch[0];
  const int32_t w = src->width, h = src->height;
  for (int32_t y = 0; y < h; ++y) {
    CvxMemCpy(dstY + y * pitch, src->plane[0] + y * pitch, size_t(pitch));
  }
  for (int32_t j = 0; j < h / 2; ++j) {
    const uint8_t* u0 = src->plane[1] + 2 * j * pitch;
    const uint8_t* u1 = u0 + pitch;
    const uint8_t* v0 = src->plane[2] + 2 * j * pitch;
    const uint8_t* v1 = v0 + pitch;
    uint8_t* vu = *dstVU + j * pitch;
    for (int32_t i = 0; i < w / 2; ++i) {
      vu[2 * i] = uint8_t((v0[2 * i] + v0[2 * i + 1] + v1[2 * i] + v1[2 * i + 1] + 2) >> 2);
      vu[2 * i + 1] = uint8_t((u0[2 * i] + u0[2 * i + 1] + u1[2 * i] + u1[2 * i + 1] + 2) >> 2);
    }
  }
}

int32_t altFaceTaskPair(FaceTaskPair* t) {
  const AltFaceServices fs = altFaceServices;
  CvxMemHandle mem = t->memory;
  const int32_t w = t->thumbRef->width, h = t->thumbRef->height;
  *t->faceCountOut = 0;
  altYuv444ToNv21(t->thumbRef, t->nv21Ref->plane[0], &t->nv21Ref->plane[1]);
  altYuv444ToNv21(t->thumbDark, t->nv21Dark->plane[0], &t->nv21Dark->plane[1]);

  FaceArrays a;
  a.codes = imgMemAllocZeroed<int32_t>(mem, kAltMaxFaces);
  a.rects = imgMemAllocZeroed<FaceRect>(mem, kAltMaxFaces);
  if (a.codes == nullptr || a.rects == nullptr) {
    a.release(mem);
    return HDR_ERR_NOMEM;
  }
  FaceDetector* detector = nullptr;
  int32_t rc = fs.detectorInit(mem, &detector, kAltFaceOrientMode, kAltFaceDetectScale,
                               kAltMaxFaces);
  FaceDetectResult found{a.rects, 0, a.codes};
  if (rc == FD_OK) rc = fs.detect(mem, detector, t->nv21Ref, &found, nullptr, 0, 0, 0);
  if (detector != nullptr) fs.detectorUninit(mem, detector);
  if (rc != FD_OK) {
    a.release(mem);
    return rc;
  }

  int32_t n = imgClampI32(found.count, 0, kAltMaxFaces);
  const bool detected = n > 0;
  const FaceDetectResult* caller = t->faces;
  if (!detected && caller != nullptr && caller->count >= 1 && caller->rects != nullptr) {
    // The caller's boxes are at 1/8 of the frame, the work image at 1/4 or 1/8.
    const int32_t k = t->scale == 4 ? 2 : 1;
    n = minI(caller->count, kAltMaxFaces);
    for (int32_t i = 0; i < n; ++i) {
      const FaceRect& r = caller->rects[i];
      a.rects[i] = FaceRect{r.left * k, r.top * k, r.right * k, r.bottom * k};
      a.codes[i] = caller->orientations != nullptr ? caller->orientations[i] : 0;
    }
  }
  shrinkSideFaces(a.rects, a.codes, n);
  *t->faceCountOut = n;
  if (n > 0) clampAndMarkBoxes(a.rects, n, t->maskB, w, h);
  thrEventSignal(t->event);
  if (n == 0) {
    a.release(mem);
    return 0;
  }

  a.listRects = imgMemAllocArray<FaceRect>(mem, n);
  a.listAngles = imgMemAllocArray<int32_t>(mem, n);
  if (a.listRects == nullptr || a.listAngles == nullptr) {
    a.release(mem);
    return HDR_ERR_NOMEM;
  }
  for (int32_t i = 0; i < n; ++i) {
    a.listRects[i] = a.rects[i];
    // The engine reads degrees: the detector's codes are turned into them,
    // the caller's values already are.
    a.listAngles[i] = detected ? fdOrientationDegrees(a.codes[i]) : a.codes[i];
  }
  const FaceList list{a.listRects, a.listAngles, nullptr, n};
  rc = buildMasks(t, fs, list, a.codes[0]);
  a.release(mem);
  return rc;
}

void* altFaceTaskPairThread(void* task) {
  altFaceTaskPair(static_cast<FaceTaskPair*>(task));
  return nullptr;
}
