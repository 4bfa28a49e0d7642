// face_detect.cc: building, running and freeing a face detector.
#include "facedetect/face_detect.h"

#include <string.h>

#include "facedetect/cascade_data.h"
#include "facedetect/grey_image.h"
#include "facedetect/search.h"
#include "image/numeric.h"

namespace {

// Views 2 and 4 mirror views 1 and 3.
constexpr int32_t kParentView[FD_TASKS] = {-1, -1, 1, -1, 3};
// Children are freed before their parents.
constexpr int32_t kFreeOrder[FD_TASKS] = {2, 1, 4, 3, 0};

// 1 - 2^-23: the level at scale 1 is searched even when the products of
// 1/1.2 leave the scale a little below 1.
constexpr double kMinScale = 0.9999998807907104;

// Releases the call's storages that are still set.
void fdReleaseCallStorages(FdContext* ctx, CvxMemHandle mem) {
  // Both calls pass the address of the context's own field, which is why the loop takes
  // references: a storage the search has already released through that field is not released again
  // here.
  fdStorageRelease(&ctx->callStorage, mem);
  for (FdStorage*& storage : ctx->taskStorages) fdStorageRelease(&storage, mem);
}

// Frees whatever a detector holds, however far fdInit got.
void fdFreeDetector(CvxMemHandle mem, FdContext** pctx, FdFaceTable** pfaces) {
  // Works on a half-built detector because fdInit clears the context before filling it, so
  // whatever was never made is still null. The pool is destroyed ahead of the arena and the
  // models, which hold the memory its tasks work in.
  if (FdContext* ctx = *pctx) {
    fdFree(&ctx->result.rects, mem);
    fdFree(&ctx->result.orientations, mem);
    if (ctx->pool != nullptr) peDestroy(ctx->pool);
    ctx->pool = nullptr;
    fdArenaDestroy(&ctx->arena);
    fdReleaseCallStorages(ctx, mem);
    for (int32_t v : kFreeOrder) {
      fdFreeCascadeA(&ctx->verifyModels[v], mem, ctx->modelBlockSize, ctx->modelBlock);
      fdFreeCascadeB(&ctx->scanModels[v], mem, ctx->modelBlockSize, ctx->modelBlock);
    }
    // The context goes last of its own parts, since every pointer released above is reached
    // through it.
    fdFree(pctx, mem);
  }
  fdFree(pfaces, mem);
}

// A one-channel image from the arena, cleared.
FdImage* fdClearedImage(int32_t width, int32_t height, uint32_t depth, FdArena* arena) {
  FdImage* img = fdImageCreate(width, height, depth, 1, arena);
  // Clears height x step bytes, so the padding at the end of each row is zeroed as well.
  if (img != nullptr) CvxMemSet(img->data, 0, size_t(img->height) * size_t(img->step));
  return img;
}

// Arena bytes for side s: the task buffers (40 s^2), both level integrals
// (6144 (s + 3)), the planes and the working image (5 s ceil4(s + 3)), the
// mask (h ceil4(h)), the position tables (32 q^2), and the patch, its
// integral and the image headers (11112 + 3612).
int64_t fdArenaBytes(int32_t s) {
  // The factors follow from fdCreateImages and must change with it. Five task buffers of s^2
  // positions at 8 bytes give 40 s^2, a 1024-column row of i32 plus one of i16 gives 6144 bytes,
  // and 4 q^2 positions give 32 q^2. A side of 200 has h = 100 and q = 89.
  int64_t h = (s + 1) >> 1, q = (s - 21) >> 1;
  return 40 * int64_t(s) * s + 6144 * int64_t(s + 3) + 5 * int64_t(s) * fdLevelPitch(s) +
         h * ((h + 3) & ~3) + 32 * q * q + 11112 + 3612;
}

// The arena and everything carved from it.
int32_t fdCreateImages(FdContext* ctx, int32_t s, CvxMemHandle mem) {
  // The cast holds for every accepted scale: at scale 51, s is 1020 and the sum is about 61
  // million bytes. An early return below leaves the arena in the context for fdInit to free.
  ctx->arena = fdArenaCreate(int32_t(fdArenaBytes(s)), mem);
  FdArena* arena = ctx->arena;
  if (arena == nullptr) return FD_ERR_NOMEM;
  const int32_t h = (s + 1) >> 1, q = (s - 21) >> 1;
  ctx->halfImage = fdClearedImage(h, h, FD_DEPTH_8U, arena);
  ctx->patch = fdClearedImage(50, 50, FD_DEPTH_8U, arena);
  if (ctx->halfImage == nullptr || ctx->patch == nullptr) return FD_ERR_NOMEM;
  // Four position tables back to back at 0, q^2, 1.5 q^2 and 1.75 q^2; the
  // task pool's levels use the first one alone, which may run on.
  const int32_t qq = q * q;
  FdPosition* positions =
      static_cast<FdPosition*>(fdArenaAlloc(uint32_t(4 * qq) * sizeof(FdPosition), arena));
  if (positions == nullptr) return FD_ERR_NOMEM;
  // With s = 200, q^2 is 7921 and the tables start at 0, 7921, 11881 and 13861 in a block of 31684
  // positions. No end is stored, so a group that writes past its share runs into the next group's
  // table.
  const int32_t starts[FD_GROUPS] = {0, qq, qq + qq / 2, qq + qq / 2 + qq / 4};
  for (int32_t g = 0; g < FD_GROUPS; ++g) ctx->positions[g] = positions + starts[g];
  const int32_t ss = s * s;
  FdPosition* buffers =
      static_cast<FdPosition*>(fdArenaAlloc(uint32_t(FD_TASKS * ss) * sizeof(FdPosition), arena));
  if (buffers == nullptr) return FD_ERR_NOMEM;
  // Each task gets its own run of s^2 positions, so tasks filling their buffers at the same time
  // do not share elements.
  for (int32_t i = 0; i < FD_TASKS; ++i) ctx->taskBuffers[i] = buffers + int64_t(i) * ss;
  if (fdCreateLevelPlanes(s, arena, ctx->planes) != 0) return FD_ERR_NOMEM;
  ctx->workImage = fdClearedImage(s, s, FD_DEPTH_8U, arena);
  ctx->patchIntegral = fdClearedImage(51, 51, FD_DEPTH_32S, arena);
  // Both integrals are 1024 columns wide whatever s is, because FdPosition packs (y << 10) | x and
  // uses that value directly as an element index.
  ctx->integralSq = fdClearedImage(1024, s + 3, FD_DEPTH_32S, arena);
  ctx->integral = fdClearedImage(1024, s + 3, FD_DEPTH_16S, arena);
  if (ctx->workImage == nullptr || ctx->patchIntegral == nullptr || ctx->integralSq == nullptr ||
      ctx->integral == nullptr)
    return FD_ERR_NOMEM;
  return FD_OK;
}

// Loads the ten cascades in order, parents before children.
int32_t fdLoadCascades(FdContext* ctx, const uint8_t* const cascades[10], CvxMemHandle mem) {
  // Ascending order is enough to have each parent ready: view 2 needs 1 and view 4 needs 3. On a
  // failure the models loaded so far stay in the context and are freed by fdInit.
  for (int32_t v = 0; v < FD_TASKS; ++v) {
    const FdModel* parent = kParentView[v] >= 0 ? ctx->verifyModels[kParentView[v]] : nullptr;
    ctx->verifyModels[v] = fdLoadCascadeA(mem, parent, cascades[v], FD_MODEL_SCALES);
    if (ctx->verifyModels[v] == nullptr) return FD_ERR_MODEL;
  }
  for (int32_t v = 0; v < FD_TASKS; ++v) {
    const FdModel* parent = kParentView[v] >= 0 ? ctx->scanModels[kParentView[v]] : nullptr;
    // The second half of the array, entries 5 to 9, holds the kind B cascades, whose parents are
    // kind B models too.
    ctx->scanModels[v] = fdLoadCascadeB(mem, parent, cascades[FD_TASKS + v], FD_MODEL_SCALES);
    if (ctx->scanModels[v] == nullptr) return FD_ERR_MODEL;
  }
  return FD_OK;
}

// Fields of a detector of side s before its first call.
void fdInitFields(FdContext* ctx, int32_t s, int32_t orientMode, int32_t scale,
                  int32_t maxFaces) {
  ctx->workWidth = ctx->workHeight = s;
  ctx->ratio = ctx->levelScale = 1.0f;
  ctx->imageWidth = ctx->imageHeight = s;
  ctx->scale = scale;
  ctx->orientMode = orientMode;
  ctx->maxFaces = maxFaces;
  ctx->inputFormat = IMG_FMT_YUV420P;
  fdCentralRect(s, s, ctx->centre);
  const FdModel* view0 = ctx->verifyModels[0];
  // Reads the window size from the loaded model, so the cascades must be loaded before this runs.
  // A window of 20 in a side of 200 gives 178 x 0.5 + 0.5 = 89.5, cut to 89.
  ctx->marginX = imgTruncToI32((s - view0->windowWidth - 2) * 0.5 + 0.5);
  ctx->marginY = imgTruncToI32((s - view0->windowHeight - 2) * 0.5 + 0.5);
  ctx->minScale = kMinScale;
  // Modes 4 and 5 start on groups 2 and 3, the same groups fdGroupCycle gives them; fdDetectImage
  // sets the group back to 1 on each call.
  ctx->group = orientMode == 4 || orientMode == 5 ? orientMode - 2 : 1;
  fdPyramidStart(s, s, &ctx->pyrScale, &ctx->serialBound);
}

// Expects a cleared context. Every allocation is stored in ctx or *pfaces before it is tested, so
// an error can return at once and leave the cleaning up to fdInit.
int32_t fdBuild(CvxMemHandle mem, FdContext* ctx, FdFaceTable** pfaces, int32_t orientMode,
                int32_t scale, int32_t maxFaces, const uint8_t* const cascades[10]) {
  const int32_t n = maxFaces + FD_EXTRA_FACES;
  // Sizes in 64 bits: fdAlloc refuses more than 2^30 bytes.
  const int64_t rectBytes = int64_t(sizeof(FaceRect)) * n, tableBytes = fdFaceTableBytes(n);
  // The table is the largest of the three blocks, with 28 bytes a slot against 16 for rects and 4
  // for orientations, so its size is the one to test before the casts to 32 bits.
  if (tableBytes > int64_t(kFdAllocMax)) return FD_ERR_NOMEM;
  ctx->result.rects = static_cast<FaceRect*>(fdAlloc(uint32_t(rectBytes), mem));
  ctx->result.orientations = static_cast<int32_t*>(fdAlloc(uint32_t(4 * n), mem));
  uint8_t* block = static_cast<uint8_t*>(fdAlloc(uint32_t(tableBytes), mem));
  *pfaces = reinterpret_cast<FdFaceTable*>(block);
  if (ctx->result.rects == nullptr || ctx->result.orientations == nullptr || block == nullptr)
    return FD_ERR_NOMEM;
  ctx->pool = peCreate(mem, FD_TASKS);
  if (ctx->pool == nullptr) return FD_ERR_NOMEM;
  ctx->taskCount = FD_TASKS;
  // The face table: flags, values, rects and classes behind the header.
  memset(block, 0, size_t(tableBytes));
  FdFaceTable* faces = *pfaces;
  // The offsets count from the end of the header. For maxFaces = 10, n is 40 and the arrays start
  // at 0, 160, 320 and 960, ending at 1120 = 28 x 40. A new array needs fdFaceTableBytes changed
  // as well.
  uint8_t* p = block + sizeof(FdFaceTable);
  faces->flags = reinterpret_cast<int32_t*>(p);
  faces->values = reinterpret_cast<int32_t*>(p + 4 * int64_t(n));
  faces->rects = reinterpret_cast<FaceRect*>(p + 8 * int64_t(n));
  faces->classes = reinterpret_cast<int32_t*>(p + 24 * int64_t(n));
  if (orientMode < 2 || orientMode > 11) orientMode = 11;
  const int32_t s = FD_WINDOW * scale;
  int32_t rc = fdCreateImages(ctx, s, mem);
  if (rc != FD_OK) return rc;
  rc = fdLoadCascades(ctx, cascades, mem);
  if (rc != FD_OK) return rc;
  fdInitFields(ctx, s, orientMode, scale, maxFaces);
  // Preparing comes last because it takes both the loaded models and the images carved from the
  // arena.
  for (FdModel* model : ctx->verifyModels)
    fdPrepareCascadeA(model, ctx->patchIntegral, ctx->integralSq, ctx->integral);
  for (FdModel* model : ctx->scanModels)
    fdPrepareCascadeB(model, ctx->patchIntegral, ctx->integralSq, ctx->integral, ctx->planes, 0);
  return FD_OK;
}

// Zeros outside the working size, so that a level's edge samples read the
// same as after fdInit whatever an earlier call left there.
void fdClearOutsideWork(FdImage* work, int32_t ww, int32_t wh) {
  // Runs over the full allocated height and step, not the working size. For a 200 x 150 working
  // image in a 200 x 200 buffer, rows 0 to 149 have nothing to clear and rows 150 to 199 are
  // cleared whole.
  for (int32_t y = 0; y < work->height; ++y) {
    uint8_t* row = work->data + int64_t(y) * work->step;
    int32_t from = y < wh ? ww : 0;
    if (from < work->step) memset(row + from, 0, size_t(work->step - from));
  }
}

// fdDetect on the even-sided record.
int32_t fdDetectImage(CvxMemHandle mem, FaceDetector* det, PlanarImage* image,
                      FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user,
                      FdSearchFn search) {
  FdContext* ctx = det->context;
  FdFaceTable* faces = det->faces;
  const int32_t w = image->width, h = image->height;
  // Leaves before anything is written, so out->count keeps the value the caller had in it.
  if (w > 7 * h || h > 7 * w) return FD_OK;
  const float longest = float(FD_WINDOW * ctx->scale);
  float ratio = 1.0f;
  // The ratio never drops below 1, so small images are searched at their own size. At scale 10, a
  // 1600 x 1200 image gives 1600 / 200 = 8 and a working size of 200 x 150.
  if (longest < float(w) || longest < float(h)) ratio = w > h ? float(w) / longest : float(h) / longest;
  ctx->ratio = ctx->levelScale = ratio;
  ctx->imageWidth = w;
  ctx->imageHeight = h;
  ctx->group = 1;
  int32_t hs = imgTruncToI32(double(float(h) / ratio + 0.5f));
  int32_t ws = imgTruncToI32(double(float(w) / ratio + 0.5f));
  // Only the header's size shrinks; step and data stay as allocated, so the mask's rows keep their
  // place from call to call.
  ctx->halfImage->width = ws >> 1;
  ctx->halfImage->height = hs >> 1;
  ws &= ~1;
  hs &= ~1;
  ctx->workWidth = ws;
  ctx->workHeight = hs;
  fdCentralRect(ws, hs, ctx->centre);
  // The margin formula of fdInitFields for a window of 20: a working size of 200 x 150 gives 89
  // and 64.
  ctx->marginX = imgTruncToI32((ws - 22) * 0.5 + 0.5);
  ctx->marginY = imgTruncToI32((hs - 22) * 0.5 + 0.5);
  fdPyramidStart(ws, hs, &ctx->pyrScale, &ctx->serialBound);
  ctx->maxFaceWidth = 0;
  ctx->minScale = kMinScale;
  ctx->callStorage = fdStorageCreate(0, mem);
  bool made = ctx->callStorage != nullptr;
  // Stops at the first storage that cannot be made; the ones already made are released below,
  // before the image or the face table has been touched.
  for (int32_t i = 0; i < FD_TASKS && made; ++i) {
    ctx->taskStorages[i] = fdStorageCreate(0, mem);
    made = ctx->taskStorages[i] != nullptr;
  }
  if (!made) {
    fdReleaseCallStorages(ctx, mem);
    return FD_ERR_NOMEM;
  }
  const int32_t maxFaces = ctx->maxFaces;
  memset(faces->flags, 0, sizeof(int32_t) * size_t(maxFaces));
  memset(faces->values, 0, sizeof(int32_t) * size_t(maxFaces));
  memset(faces->classes, 0, sizeof(int32_t) * size_t(maxFaces));
  memset(faces->rects, 0, sizeof(FaceRect) * size_t(maxFaces));
  faces->count = 0;
  ctx->inputFormat = image->format;
  // The caller's image is only borrowed: the pointer is set back to null after the search, so the
  // context does not keep it between calls.
  ctx->image = image;
  ctx->hasCallback = onFaces != nullptr ? 1 : 0;
  fdClearOutsideWork(ctx->workImage, ws, hs);
  fdPrepareGrey(ctx, nullptr, 1);
  // A search error does not stop the export: faces found up to then are still scaled and copied,
  // and rc is returned with them.
  const int32_t rc = search(mem, det, ctx->callStorage, onFaces, user);
  fdReleaseCallStorages(ctx, mem);
  ctx->image = nullptr;
  // Boxes back to image pixels by trunc(ratio x 1024) in Q10.
  FaceDetectResult* list = &ctx->result;
  fdExportFaces(list, faces);
  // A ratio of 1.5 gives f = 1536, and a left edge of 25 becomes 38400 >> 10 = 37; the shift
  // rounds down.
  const int32_t f = imgTruncToI32(double(ratio * 1024.0f));
  for (int32_t i = 0; i < list->count; ++i) {
    FaceRect& b = list->rects[i];
    b = {fdScaleQ10(b.left, f), fdScaleQ10(b.top, f), fdScaleQ10(b.right, f),
         fdScaleQ10(b.bottom, f)};
  }
  // The export may fill more than maxFaces entries, as the detector's own list has FD_EXTRA_FACES
  // to spare, but the caller's arrays have not, so the surplus is dropped here.
  const int32_t count = list->count < maxFaces ? list->count : maxFaces;
  list->count = count;
  for (int32_t i = 0; i < count; ++i) {
    out->orientations[i] = list->orientations[i];
    out->rects[i] = list->rects[i];
  }
  out->count = count;
  return rc;
}

}  // namespace

// Adding half the divisor rounds to the nearest pixel. A 160 x 120 image gives {32, 35, 127, 85},
// and other sizes scale from that.
void fdCentralRect(int32_t w, int32_t h, int32_t out[4]) {
  out[0] = (32 * w + 80) / 160;
  out[1] = (35 * h + 60) / 120;
  out[2] = (127 * w + 80) / 160;
  out[3] = (85 * h + 60) / 120;
}

void fdPyramidStart(int32_t workWidth, int32_t workHeight, double* pyrScale,
                    double* serialBound) {
  const double d = (double(workWidth < workHeight ? workWidth : workHeight) - 1.0) / 20.0;
  // True for a smaller side of 21 or less, where no level above scale 1 is left to start from.
  if (d <= 1.0) {
    *pyrScale = 1.0 / 1.2;
    *serialBound = 0.0;
    return;
  }
  // Stops at the first power of 1.2 that reaches d, then steps back one. A smaller side of 30 has
  // d = 1.45 and stops at 1.728 with k = 3, so both outputs are 1.44; a side of 40 has d = 1.95
  // and k = 4, giving 1.728 and a bound of 0.
  double x = 1.0;
  int32_t k = 0;
  for (; x < d; ++k) x *= 1.2;
  *pyrScale = x / 1.2;
  *serialBound = (k & 1) != 0 ? *pyrScale : 0.0;
}

// Only as many entries as the returned count are written; the rest of cycle is left as it was and
// must not be read.
int32_t fdGroupCycle(int32_t mode, int32_t cycle[FD_GROUPS]) {
  switch (mode) {
    case 2: cycle[0] = 1, cycle[1] = 2, cycle[2] = 3; return 3;
    case 8: cycle[0] = 1, cycle[1] = 2, cycle[2] = 3, cycle[3] = 4; return 4;
    case 10: cycle[0] = 3, cycle[1] = 1, cycle[2] = 2; return 3;
    case 3: case 4: case 5: case 6: cycle[0] = mode - 2; return 1;
    case 7: case 9: cycle[0] = 1; return 1;
    default: cycle[0] = 3, cycle[1] = 1, cycle[2] = 2, cycle[3] = 4; return 4;
  }
}

int32_t fdInit(CvxMemHandle mem, FaceDetector** out, int32_t orientMode, int32_t scale,
               int32_t maxFaces) {
  const uint8_t* cascades[10];
  // Only the pointers are gathered here. This array ends with the call, while the cascade data
  // behind it has to outlive the detector.
  for (int32_t i = 0; i < 10; ++i) cascades[i] = fdBuiltinCascades[i]->data();
  return fdInit(mem, out, orientMode, scale, maxFaces, cascades);
}

int32_t fdInit(CvxMemHandle mem, FaceDetector** out, int32_t orientMode, int32_t scale,
               int32_t maxFaces, const uint8_t* const cascades[10]) {
  if (out == nullptr || cascades == nullptr || maxFaces < 1 || scale < FD_SCALE_MIN ||
      scale > FD_SCALE_MAX)
    return FD_ERR_PARAM;
  FdContext* ctx = static_cast<FdContext*>(fdAlloc(sizeof(FdContext), mem));
  if (ctx == nullptr) return FD_ERR_NOMEM;
  // The cleanup depends on this clearing: fdFreeDetector tells what was built by which pointers
  // are not null.
  memset(ctx, 0, sizeof(FdContext));
  FdFaceTable* faces = nullptr;
  int32_t rc = fdBuild(mem, ctx, &faces, orientMode, scale, maxFaces, cascades);
  FaceDetector* det = nullptr;
  if (rc == FD_OK) {
    // The handle is allocated last, so when anything fails there are only the context and the face
    // table to take down.
    det = static_cast<FaceDetector*>(fdAlloc(sizeof(FaceDetector), mem));
    if (det == nullptr) rc = FD_ERR_NOMEM;
  }
  if (rc != FD_OK) {
    fdFreeDetector(mem, &ctx, &faces);
    return rc;
  }
  det->context = ctx;
  det->faces = faces;
  // Points into the context, so it is not freed on its own and ends with the detector.
  det->result = &ctx->result;
  *out = det;
  return FD_OK;
}

int32_t fdDetect(CvxMemHandle mem, FaceDetector* detector, PlanarImage* image,
                 FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user, uint32_t a,
                 uint32_t b) {
  return fdDetect(mem, detector, image, out, onFaces, user, a, b, fdSearchFrame);
}

int32_t fdDetect(CvxMemHandle mem, FaceDetector* detector, PlanarImage* image,
                 FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user, uint32_t,
                 uint32_t, FdSearchFn search) {
  if (image == nullptr || detector == nullptr || detector->context == nullptr || out == nullptr ||
      out->rects == nullptr || out->orientations == nullptr)
    return FD_ERR_PARAM;
  if (image->width < 1 || image->height < 1 || image->width > FD_MAX_IMAGE_SIDE ||
      image->height > FD_MAX_IMAGE_SIDE || !fdGreyPlanesPresent(image))
    return FD_ERR_PARAM;
  const int32_t width = image->width, height = image->height;
  // Even sides; a square loses 1 % of its height.
  int32_t w = width & ~1, h = height & ~1;
  // The test comes after the odd pixel is cut, so 641 x 640 counts as a square too and is searched
  // as 640 x 633.
  if (w == h) h = imgTruncToI32(double(float(w) * 0.99f));
  // Writes to the caller's record, so no other thread may use the same record during the call. The
  // true size is put back below whatever rc is.
  image->width = w;
  image->height = h;
  int32_t rc = fdDetectImage(mem, detector, image, out, onFaces, user,
                             search != nullptr ? search : FdSearchFn(fdSearchFrame));
  image->width = width;
  image->height = height;
  return rc;
}

int32_t fdUninit(CvxMemHandle mem, FaceDetector* detector) {
  if (detector == nullptr) return FD_OK;
  fdFreeDetector(mem, &detector->context, &detector->faces);
  // Clears at most the local parameter; the caller's own pointer still holds the old address and
  // must not be used again.
  fdFree(&detector, mem);
  return FD_OK;
}
