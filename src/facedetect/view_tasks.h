// view_tasks.h: one orientation group of a fine pyramid level as five jobs
// on the detector's task pool, one per view, and the level's table of window
// positions whose centre lies on a skin-coloured mask sample.
#ifndef FACEDETECT_VIEW_TASKS_H_
#define FACEDETECT_VIEW_TASKS_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// Position step in Q10: one pixel while the pyramid scale exceeds 1.8
// (levelScaleQ10 > 1843.2), else 1.5 pixels.
int32_t fdScanStep(int32_t levelScaleQ10);

// The hit sequence of a view: candidates for view 0, else taskOutputs.
FdSeq* fdViewOutput(FdContext* context, int32_t view);

// Fills table with the positions (pos only) of the Q10 grid starting half a
// step in, up to spanY and spanX (Q10), whose window centre falls on a
// mask sample that is not 0; on a padded level the last five rows and
// columns of centres are left out and the samples are clamped into the mask.
// *count receives the number of entries.
void fdBuildPositions(FdContext* context, FdPosition* table, int32_t* count, int32_t spanY,
                      int32_t step, int32_t spanX);

// Scans the current group of the level: on the first group of a full-scan
// level builds the first position table and its norms, runs the five view
// tasks on the pool, waits for them, and groups their hits into the group's
// confirmed boxes.
void fdRunViewTasks(CvxMemHandle mem, FdContext* context, FdFaceTable* faces,
                    FaceDetectResult* result);

#endif  // FACEDETECT_VIEW_TASKS_H_
