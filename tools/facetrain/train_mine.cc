// train_mine.cc: the mining scan through the detector.
#include "train_mine.h"

#include <atomic>
#include <cstring>
#include <functional>

#include "facedetect/grey_image.h"
#include "facedetect/integral.h"
#include "facedetect/verify.h"
#include "facedetect/view_tasks.h"
#include "facedetect/window_scan.h"
#include "image/numeric.h"

namespace ft {

namespace {

// A window that passed, at level `level` of a photo.
struct Hit {
  // Counts pyramid steps from the largest scale, including levels left out as too small.
  int32_t level;
  // Holds x in the low 10 bits and y above them: x = 37, y = 12 is 12 * 1024 + 37 = 12325.
  uint32_t pos;
  int32_t rotation;
};

using HitFn = std::function<void(FdContext*, const Hit&)>;

// The job of the search seam on this thread.
thread_local const HitFn* tlsVisit = nullptr;
// The search callback has no argument for data of the caller, so scan() leaves its job in these
// two variables before it calls fdDetect on the same thread.
thread_local bool tlsAll = false;

// Slightly below 1, so that a scale which rounding leaves just under 1 still gets its level.
constexpr double kMinScale = 0.9999998807907104;

// Stands in for the detector's search: it reports no faces but hands each hit to tlsVisit while
// the level's images are still in the context.
int32_t mineSearch(CvxMemHandle, FaceDetector* det, FdStorage*, FdFaceCallback, uint32_t) {
  FdContext* ctx = det->context;
  FdModel* model = ctx->scanModels[0];
  int32_t level = 0;
  // Each step shrinks the scale by 5/6, so levels grow: a working width of 640 gives 128 at scale
  // 5, then 153. A skipped level still raises the counter.
  for (double p = ctx->pyrScale; p >= kMinScale; p *= 0.8333333333333334, ++level) {
    ctx->pyrScale = p;
    ctx->levelHeight = imgTruncToI32(ctx->workHeight / p);
    ctx->levelWidth = imgTruncToI32(ctx->workWidth / p);
    ctx->levelScale = float(p);
    ctx->levelScaleQ10 = imgTruncToI32(p * 1024.0);
    // Levels of 24 pixels or less hold a few windows of faces as large as
    // the image: left out.
    if (ctx->levelWidth <= 24 || ctx->levelHeight <= 24) continue;
    // The order matters from here on: the grey plane needs the level size, the integrals need the
    // plane, the block sums need the integral, and the norms need the position table.
    fdPrepareGrey(ctx, nullptr, 0);
    const FdImage* plane = ctx->planes[0];
    fdIntegralSq(plane->data, plane->step, reinterpret_cast<int16_t*>(ctx->integral->data),
                 ctx->integral->step, reinterpret_cast<int32_t*>(ctx->integralSq->data),
                 ctx->integralSq->step, ctx->levelWidth, ctx->levelHeight);
    for (int32_t k = 1; k <= 3; ++k)
      fdBlockSums(ctx->planes[k], ctx->integral, ctx->levelWidth, ctx->levelHeight, k, 0, 0);
    fdSetWindowCornersB(model, 1.0);
    int32_t count = 0;
    FdPosition* table = ctx->positions[0];
    // The limits are the last corner at which a window fits, times 1024: a level 153 high with a
    // window of 20 gives 133 * 1024 = 136192.
    fdBuildPositions(ctx, table, &count, (ctx->levelHeight - FD_WINDOW) << 10,
                     fdScanStep(ctx->levelScaleQ10), (ctx->levelWidth - FD_WINDOW) << 10);
    fdWindowNorms(model, FD_MODEL_SCALES - 1, table, count);
    for (int32_t i = 0; i < count; ++i) {
      if (table[i].norm == 0) continue;  // a full scan never looks at flat windows
      // Each rotation is a hit of its own, so one window can be handed over up to three times.
      for (int32_t r = 1; r <= 3; ++r) {
        int32_t score;
        if (tlsAll || fdEvalGranuleCascade(model, &table[i], r, &score, 0) == 1)
          (*tlsVisit)(ctx, Hit{level, table[i].pos, r});
      }
    }
  }
  return FD_OK;
}

// Scans every photo on `threads` threads, each with a detector of its own
// at working side 640, and hands each passing window to visit(photo, ctx,
// hit); visit must keep what it wants per photo.
void scan(const std::vector<Photo>& photos, const std::vector<std::vector<uint8_t>>& cascades,
          bool all, int32_t threads,
          const std::function<void(int32_t, FdContext*, const Hit&)>& visit) {
  const uint8_t* ptrs[10];
  for (int32_t i = 0; i < 10; ++i) ptrs[i] = cascades[size_t(i)].data();
  // mineSearch writes scales, planes and positions into the detector's context, so threads cannot
  // share one. A worker whose detector did not start leaves at once, and the shared counter gives
  // the photos to the others.
  std::vector<FaceDetector*> dets(size_t(threads), nullptr);
  for (FaceDetector*& d : dets)
    if (fdInit(nullptr, &d, 2, 32, 5, ptrs) != FD_OK) d = nullptr;
  std::atomic<int32_t> next(0);
  parallelFor(threads, threads, [&](int32_t t) {
    FaceDetector* det = dets[size_t(t)];
    if (det == nullptr) return;
    for (int32_t i = next++; i < int32_t(photos.size()); i = next++) {
      // The visitor gets the photo index, not the thread's, since which thread takes a photo
      // varies. fn lives for one photo only, hence the reset of tlsVisit after the call.
      const HitFn fn = [&, i](FdContext* ctx, const Hit& h) { visit(i, ctx, h); };
      tlsVisit = &fn;
      tlsAll = all;
      FaceRect rects[5];
      int32_t codes[5];
      FaceDetectResult out = {rects, 0, codes};
      fdDetect(nullptr, det, &photos[size_t(i)].nv21->img, &out, nullptr, 0, 0, 0, mineSearch);
      tlsVisit = nullptr;
    }
  });
  for (FaceDetector* d : dets) fdUninit(nullptr, d);
}

// Decides by hash instead of a running generator, so the choice does not depend on scan order. The
// rotation, 1 to 3, fits in the two bits below the level: level 5, rotation 3 gives 23.
bool chosen(uint32_t seed, int32_t photo, const Hit& h, double rate) {
  if (rate >= 1.0) return true;
  const uint32_t v = mix(seed, uint32_t(photo), uint32_t(h.level) << 2 | uint32_t(h.rotation), h.pos);
  return double(v) < rate * 4294967296.0;
}

}  // namespace

std::vector<int64_t> countPasses(const std::vector<Photo>& photos,
                                 const std::vector<std::vector<uint8_t>>& cascades, bool all,
                                 int32_t threads) {
  // One photo is scanned by one thread, so its counter needs no lock.
  std::vector<int64_t> counts(photos.size(), 0);
  scan(photos, cascades, all, threads,
       [&](int32_t photo, FdContext*, const Hit&) { ++counts[size_t(photo)]; });
  return counts;
}

std::vector<Image> collectWindows(const std::vector<Photo>& photos,
                                  const std::vector<std::vector<uint8_t>>& cascades, bool all,
                                  uint32_t seed, double rate, int32_t threads) {
  std::vector<std::vector<Image>> per(photos.size());
  scan(photos, cascades, all, threads, [&](int32_t photo, FdContext* ctx, const Hit& h) {
    if (!chosen(seed, photo, h, rate)) return;
    // The window is cut out now because the next level prepares this plane anew.
    const FdImage* plane = ctx->planes[0];
    per[size_t(photo)].push_back(turnedWindow(plane->data, plane->step, int32_t(h.pos & 1023u),
                                              int32_t(h.pos >> 10), FD_WINDOW, h.rotation));
  });
  // Joining the lists by photo index gives the same order with any number of threads.
  std::vector<Image> out;
  for (std::vector<Image>& v : per)
    for (Image& img : v) out.push_back(std::move(img));
  return out;
}

std::vector<Patch> collectPatches(const std::vector<Photo>& photos,
                                  const std::vector<std::vector<uint8_t>>& cascades,
                                  uint32_t seed, double rate, int32_t threads) {
  std::vector<std::vector<Patch>> per(photos.size());
  scan(photos, cascades, false, threads, [&](int32_t photo, FdContext* ctx, const Hit& h) {
    if (!chosen(seed, photo, h, rate)) return;
    // The face box the hit stands for, and its patch as the verification
    // makes it.
    const int32_t f = ctx->levelScaleQ10;
    // Takes the box from level to working-image pixels, rounded. With f = 5120 (scale 5) the side
    // is 100, and x = 37 becomes X = 185.
    const int32_t side = (20 * f + 512) >> 10;
    const int32_t X = (f * int32_t(h.pos & 1023u) + 512) >> 10, Y = (f * int32_t(h.pos >> 10) + 512) >> 10;
    float factor = float(side) / float(FD_PATCH_FACE);
    // Boxes smaller than FD_PATCH_FACE keep a factor of 1.
    if (factor < 1.0f) factor = 1.0f;
    Patch patch;
    memset(patch.px, 0, sizeof(patch.px));
    patch.rotation = h.rotation;
    const FdImage* work = ctx->workImage;
    // The last two arguments are the centre of the box: X = 185 and side 100 give 235.
    fdResamplePatch(patch.px, FD_PATCH, work->data, work->step, ctx->workWidth, ctx->workHeight,
                    FD_PATCH, FD_PATCH, factor, (2 * X + side) >> 1, (2 * Y + side) >> 1);
    per[size_t(photo)].push_back(patch);
  });
  std::vector<Patch> out;
  for (std::vector<Patch>& v : per) out.insert(out.end(), v.begin(), v.end());
  return out;
}

}  // namespace ft
