// window_scan.h: the kind-B cascades over the window positions of one
// pyramid level: window normalisation, the evaluation of one window, the
// exclusion of faces already found, the view task of the task pool and its
// serial twin, and the recording of a hit with its neighbour probe.
#ifndef FACEDETECT_WINDOW_SCAN_H_
#define FACEDETECT_WINDOW_SCAN_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// How far a level lies inside the planes: 10 pixels on every side when it
// measures 24 pixels or less in one direction, else 0.
constexpr int32_t FD_LEVEL_PAD = 10;
int32_t fdLevelPad(const FdContext* context);

// The argument record of one view task (13 words on 32-bit targets).
struct FdViewTaskArgs {
  CvxMemHandle mem;
  FdFaceTable* faces;
  FdModel* model;          // the view's kind-B cascade
  FdPosition* positions;   // the level's position table
  int32_t group;           // orientation group 1 to 4, also the rotation
  int32_t count;           // entries in positions
  FdSeq* out;              // hits
  FdContext* context;
  int32_t skipDistance;    // 2
  int32_t view;            // 0 to 4
  FaceDetectResult* reserved;  // passed on, not read
  FdSeq* exclusions;       // the task's own
  FdPosition* kept;        // the task's buffer of s^2 entries
};

#if defined(__arm__)
static_assert(sizeof(FdViewTaskArgs) == 52, "task argument record of 13 words");
#endif

// Rows and columns of the normalisation square of a window at this scale:
// m = trunc(scale + 0.5), b = m + trunc(0.5 + (height - 2) scale), r = m +
// trunc(0.5 + (width - 2) scale); corners (m, m), (m, r), (b, m), (b, r).
void fdNormSquare(const FdModel* model, double scale, int32_t* m, int32_t* b, int32_t* r);

// Stores the square's corners as element offsets into the model's integral
// and integralSq (both 1024 elements a row); scale 1 gives rows and columns
// 1 and 19, the inner 18 x 18 square. A scale not above 0 changes nothing.
void fdSetWindowCornersB(FdModel* model, double scale);

// norm of each entry: sum from the 16-bit integral in two exact parts (10
// and 8 rows), squares from integralSq, v = A x squares - sum^2 (A the
// model's area of index areaIndex) in 64 bits; norm = 2^28 / isqrt(v), 0
// for v = 0.
void fdWindowNorms(FdModel* model, int32_t areaIndex, FdPosition* list, int32_t count);

// Evaluates stages first to stageCount - 1 of the window at entry in
// rotation 1 to 4. 1 when all pass, -k when stage k rejects; *score is the
// sum of the passed margins >> 10 divided by (stageCount - first), 0 with
// result 1 when first is at or past the stage count. Bin arithmetic wraps
// in 32 bits.
int32_t fdEvalGranuleCascade(FdModel* model, const FdPosition* entry, int32_t rotation,
                             int32_t* score, int32_t first);

// Clears out and fills it with the boxes of the found faces scaled into the
// level: by trunc(1024 / levelScale) in Q10.
void fdBuildExclusions(CvxMemHandle mem, const FdFaceTable* faces, FdSeq* out, float levelScale);

// 1 when the centre of the window at pos lies strictly inside one of the
// boxes: (x + 10, y + 10) in planes whose level starts at pad.
int32_t fdInExclusions(const FdSeq* boxes, uint32_t pos, int32_t pad);

// Job of the task pool: a full scan of the position table (scanMode 0),
// keeping survivors for the next level in the task's buffer, or a re-test of
// the positions kept at the previous level (scanMode 1). Null does nothing.
void* fdViewTask(void* args);

// The same work for a serial level on the caller's thread: every entry
// (whatever its norm) through two stages, survivors appended behind the
// table, then the rest of the cascade. Always 0.
int32_t fdScanViewSerial(CvxMemHandle mem, const FdFaceTable* faces, FdModel* model,
                         FdPosition* positions, int32_t group, int32_t count, FdSeq* out,
                         FdContext* context, int32_t view);

// Pushes the hit of the window at entry (score, class 16 group + view) in
// working pixels, then probes one neighbour from stage 0: the right one,
// unless the next entry of the list (ending at listEnd) is that one, else or
// when the right one fails the lower one; a passing neighbour is pushed too.
void fdRecordHit(CvxMemHandle mem, const FdPosition* entry, const FdPosition* listEnd,
                 FdModel* model, FdSeq* out, int32_t score, int32_t view, int32_t group,
                 const FdContext* context);

// Where a kept entry moves at the next, 1.2 times larger level:
// ((78643 c + 32768) >> 16) + 2 on both axes (78643 = 1.2 in Q16).
inline uint32_t fdNextLevelPos(uint32_t pos) {
  int32_t x = int32_t(pos & 1023u), y = int32_t(pos >> 10);
  int32_t nx = ((78643 * x + 32768) >> 16) + 2, ny = ((78643 * y + 32768) >> 16) + 2;
  return (uint32_t(ny) << 10) + uint32_t(nx);
}

// Capacity of a task buffer and the position tables, in entries.
int32_t fdTaskBufferEntries(const FdContext* context);
int32_t fdPositionRoom(const FdContext* context, const FdPosition* table);

// Start of group g's kept block in view's buffer: after the blocks of the
// groups before g in the mode's cycle.
int32_t fdKeptBlockStart(const FdContext* context, int32_t group, int32_t view);

#endif  // FACEDETECT_WINDOW_SCAN_H_
