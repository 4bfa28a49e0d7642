// call_setup.cc: face copies, parameter words and affinity around one
// VTR_HDR_Process call.
#include "engine/call_setup.h"

#include "image/alloc.h"

namespace {

// Thumbnails are one eighth of the frame.
constexpr int32_t kThumbScale = 8;

// Processors the engine's work runs on during a call.
constexpr int kFirstPinnedCpu = 4;
constexpr int kLastPinnedCpu = 7;

// A box and value the engine can use: coordinates and value not negative,
// right above left and bottom below top.
bool faceIsValid(const FaceRect& r, int32_t value) {
  return r.left >= 0 && r.top >= 0 && r.right >= 0 && r.bottom >= 0 && r.right > r.left &&
         r.bottom > r.top && value >= 0;
}

}  // namespace

// Frees both heap copies (null-safe) and nulls them.
void hdrReleaseFaces(HdrHandle* h) {
  imgMemRelease(nullptr, h->faces.rects);
  imgMemRelease(nullptr, h->faces.orientations);
  h->faces.count = 0;
}

// Checks every face first, so a bad one leaves no faces and allocates nothing;
// division by 8 truncates toward zero (all coordinates are non-negative here).
void hdrCopyFaces(HdrHandle* h, const HdrFaceInput* faces) {
  hdrReleaseFaces(h);
  if (faces == nullptr || faces->count < 1) return;
  if (faces->rects == nullptr || faces->values == nullptr) return;
  const int32_t n = faces->count;
  for (int32_t i = 0; i < n; ++i) {
    if (!faceIsValid(faces->rects[i], faces->values[i])) return;
  }
  FaceRect* rects = imgMemAllocArray<FaceRect>(nullptr, n);
  int32_t* values = imgMemAllocArray<int32_t>(nullptr, n);
  if (rects == nullptr || values == nullptr) {
    imgMemRelease(nullptr, rects);
    imgMemRelease(nullptr, values);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    const FaceRect& r = faces->rects[i];
    rects[i] = FaceRect{r.left / kThumbScale, r.top / kThumbScale, r.right / kThumbScale,
                        r.bottom / kThumbScale};
    values[i] = faces->values[i];
  }
  h->faces.rects = rects;
  h->faces.orientations = values;
  h->faces.count = n;
}

// Modes 0 and 1024 run the main engine with its full parameter set.
bool hdrIsFullMode(uint32_t mode) {
  return mode == HDR_MODE_DEFAULT || mode == HDR_MODE_VARIANT;
}

// Mode words 100, 20, 70, 25 in the full modes, else 0, 0, 0, 30.
HdrParams hdrBuildParams(uint32_t mode, const HdrUserParams& user) {
  HdrParams p{};
  p.strength = user.strength;
  p.gammaBias = user.gammaBias;
  p.curveStrength = user.curveStrength;
  if (hdrIsFullMode(mode)) {
    p.modeWords[0] = 100;
    p.modeWords[1] = 20;
    p.modeWords[2] = 70;
    p.modeWords[3] = 25;
  } else {
    p.modeWords[3] = 30;
  }
  return p;
}

// 8 in the full modes, 6 otherwise.
int32_t hdrModeLevel(uint32_t mode) { return hdrIsFullMode(mode) ? 8 : 6; }

// A mask as wide as the C library's cpu_set_t works on 32- and 64-bit builds
// and on hosts with many processors; pid 0 is the calling thread.
void hdrPinCallingThread(HdrAffinity* affinity) {
  CPU_ZERO(&affinity->saved);
  affinity->valid = sched_getaffinity(0, sizeof(cpu_set_t), &affinity->saved) == 0;
  if (!affinity->valid) return;
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu = kFirstPinnedCpu; cpu <= kLastPinnedCpu; ++cpu) CPU_SET(cpu, &pinned);
  // Fails harmlessly (mask unchanged) where processors 4 to 7 do not exist.
  (void)sched_setaffinity(0, sizeof(cpu_set_t), &pinned);
}

// Puts the saved mask back; nothing when it could not be saved.
void hdrRestoreCallingThread(const HdrAffinity* affinity) {
  if (affinity->valid) (void)sched_setaffinity(0, sizeof(cpu_set_t), &affinity->saved);
}
