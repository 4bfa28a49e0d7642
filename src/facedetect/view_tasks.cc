// view_tasks.cc: the level's position table and the five view tasks of one
// orientation group on the task pool.
#include "facedetect/view_tasks.h"

#include <string.h>

#include "facedetect/grouping.h"
#include "facedetect/window_scan.h"

namespace {

// Mask sample at (col, row), both clamped into the mask; 0 for an empty mask.
inline uint8_t fdMaskSample(const FdImage* mask, int32_t col, int32_t row) {
  if (mask->width < 1 || mask->height < 1) return 0;
  col = col < 0 ? 0 : (col >= mask->width ? mask->width - 1 : col);
  row = row < 0 ? 0 : (row >= mask->height ? mask->height - 1 : row);
  return mask->data[int64_t(row) * mask->step + col];
}

}  // namespace

int32_t fdScanStep(int32_t levelScaleQ10) { return double(levelScaleQ10) > 1843.2 ? 1024 : 1536; }

FdSeq* fdViewOutput(FdContext* context, int32_t view) {
  return view == 0 ? context->candidates : context->taskOutputs[view - 1];
}

void fdBuildPositions(FdContext* context, FdPosition* table, int32_t* count, int32_t spanY,
                      int32_t step, int32_t spanX) {
  *count = 0;
  if (step < 1) return;
  const FdImage* mask = context->halfImage;
  const int32_t k = context->levelScaleQ10;
  const bool padded = fdLevelPad(context) != 0;
  const int32_t room = fdPositionRoom(context, table);
  int32_t n = 0;
  // The mask holds half the working size: a level pixel c has its centre at
  // mask column (k c) >> 11.
  for (int32_t yq = 512; yq - 512 <= spanY; yq += step) {
    const int32_t y = yq >> 10;
    if (padded && y + 10 >= context->levelHeight - 5) break;
    for (int32_t xq = 512; xq - 512 <= spanX; xq += step) {
      const int32_t x = xq >> 10;
      if (padded && x + 10 >= context->levelWidth - 5) break;
      int32_t row, col;
      if (padded) {  // the level lies 10 pixels into the planes
        row = (k * y) >> 11;
        col = ((10 * k) >> 11) + (((x - 10) * k) >> 11);
      } else {
        row = (k * (y + 10)) >> 11;
        col = ((10 * k) >> 11) + ((k * x) >> 11);
      }
      if (fdMaskSample(mask, col, row) == 0 || n >= room) continue;
      table[n++].pos = (uint32_t(y) << 10) + uint32_t(x);
    }
  }
  *count = n;
}

void fdRunViewTasks(CvxMemHandle mem, FdContext* context, FdFaceTable* faces,
                    FaceDetectResult* result) {
  const int32_t g = context->group;
  if (g < 1 || g > FD_GROUPS) return;
  int32_t cycle[FD_GROUPS];
  fdGroupCycle(context->orientMode, cycle);
  const bool prepare = context->scanMode == 0 &&
                       (context->groupLock != 0 || fdSingleGroupMode(context->orientMode) ||
                        g == cycle[0]);
  if (prepare) {
    if (context->levelHeight < FD_WINDOW || context->levelWidth < FD_WINDOW) return;
    for (FdModel* model : context->scanModels) fdSetWindowCornersB(model, 1.0);
    memset(context->keptCounts, 0, sizeof(context->keptCounts));
    context->positionCounts[0] = 0;
    fdBuildPositions(context, context->positions[0], &context->positionCounts[0],
                     (context->levelHeight - FD_WINDOW) << 10,
                     fdScanStep(context->levelScaleQ10),
                     (context->levelWidth - FD_WINDOW) << 10);
    fdWindowNorms(context->scanModels[0], context->verifyModels[0]->scaleCount - 1,
                  context->positions[0], context->positionCounts[0]);
  }
  FdViewTaskArgs args[FD_TASKS];
  memset(args, 0, sizeof(args));
  for (int32_t i = 0; i < FD_TASKS; ++i) {
    FdViewTaskArgs& a = args[i];
    a.mem = mem;
    a.faces = faces;
    a.model = context->scanModels[i];
    a.positions = context->positions[0];
    a.group = g;
    a.count = context->positionCounts[0];
    a.out = fdViewOutput(context, i);
    a.context = context;
    a.skipDistance = 2;
    a.view = i;
    a.reserved = result;
    a.exclusions = context->taskExclusions[i];
    a.kept = context->taskBuffers[i];
  }
  int32_t ids[FD_TASKS];
  for (int32_t i = 0; i < FD_TASKS; ++i) {
    ids[i] = peSubmit(context->pool, fdViewTask, &args[i]);
    // A job the pool does not take runs here, so that no id is waited for
    // that was never given.
    if (ids[i] < 0) fdViewTask(&args[i]);
  }
  for (int32_t i = 0; i < FD_TASKS; ++i)
    if (ids[i] >= 0) peWait(context->pool, ids[i]);
  for (int32_t i = 0; i < FD_TASKS; ++i)
    fdGroupCandidates(mem, fdViewOutput(context, i), context->confirmed[g - 1], &context->group,
                      &context->others);
}
