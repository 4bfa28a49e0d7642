// tracker.h: the feature tracker. Built once on a reference image (luma
// pyramid with signed gradients, corner points over a grid of cells, one
// descriptor per point), it follows the points into other images of the same
// size by pyramidal Lucas-Kanade.
#ifndef ALIGN_TRACKER_H_
#define ALIGN_TRACKER_H_

#include <stdint.h>

#include "align/tracker_plane.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Most pyramid levels and tracking slots.
constexpr int32_t ALN_MAX_LEVELS = 8;
constexpr int32_t ALN_MAX_SLOTS = 8;
// Pixel count from which the pyramid gets 4 levels instead of 3.
constexpr int64_t ALN_FOUR_LEVEL_PIXELS = 921601;
// Margin in pixels kept free of corners on every side.
constexpr int32_t ALN_CORNER_MARGIN = 10;
// Lucas-Kanade window radius of the tracker.
constexpr int32_t ALN_TRACK_RADIUS = 10;

// The tracker, zeroed when made. Readers outside the tracker use refX, refY,
// trackX, trackY (slot 0), trackStatus and pointCount.
struct FeatureTracker {
  TrackerPlane* refLevels[ALN_MAX_LEVELS];  // level L is (width >> L) x (height >> L)
  TrackerPlane** slotTable;                 // &slotLevels[0][0]
  TrackerPlane* slotLevels[ALN_MAX_SLOTS][ALN_MAX_LEVELS];  // last image tracked per slot
  TrackerPlane* gradX[ALN_MAX_LEVELS];      // x gradients of each reference level
  TrackerPlane* gradY[ALN_MAX_LEVELS];      // y gradients of each reference level
  int32_t levelCount;
  int32_t slotCount;
  int32_t cellCols;
  int32_t cellRows;
  int32_t perCell;
  float* refX;  // reference points, maxPoints each
  float* refY;
  float* trackX;  // slotTrackX[0]
  float* trackY;  // slotTrackY[0]
  int32_t* slotScratch[ALN_MAX_SLOTS];  // 4 x width i32 per slot for pyramid building
  float* slotTrackX[ALN_MAX_SLOTS];     // tracked positions per slot
  float* slotTrackY[ALN_MAX_SLOTS];
  int32_t* slotStatus[ALN_MAX_SLOTS];  // per point: -1 lost, else descriptor distance
  int32_t* trackStatus;                // slotStatus[0]
  uint8_t* refDesc;                    // 32 bytes per reference point
  uint8_t* curDesc;                    // slotDesc[0]
  uint8_t* slotDesc[ALN_MAX_SLOTS];    // 32 bytes per point: descriptors where tracked
  int32_t maxPoints;
  int32_t pointCount;
};

// alnTrackerInit with one slot.
FeatureTracker* alnTrackerCreate(CvxMemHandle mem, const PlanarImage* ref, int32_t gridA,
                                 int32_t gridB, int32_t perCell, int32_t maxPoints, float* outX,
                                 float* outY);

// Builds a tracker on plane 0 of ref with gridA x gridB cells (columns x
// rows, swapped so the larger count runs along the longer side), perCell
// corners per cell, at most maxPoints points and slotCount tracking slots.
// Copies the reference points into outX, outY when both are given. Null for
// a null or empty reference, bad counts or any failed allocation.
FeatureTracker* alnTrackerInit(CvxMemHandle mem, const PlanarImage* ref, int32_t gridA,
                               int32_t gridB, int32_t perCell, int32_t maxPoints,
                               int32_t slotCount, float* outX, float* outY);

// Frees every plane, both blocks and the record; nulls the caller's pointer.
// Accepts null and partly built trackers.
void alnTrackerDestroy(CvxMemHandle mem, FeatureTracker*& tracker);

// Tracks the reference points into plane 0 of frame in the given slot;
// returns the number tracked (status 0 or more). 0 without touching anything
// for a null tracker or frame, a frame of another size or without pixels, or
// a slot outside 0 to slotCount - 1. Copies the tracked positions into outX,
// outY when both are given. keep (one slot only): the frame becomes the
// reference, with the tracked positions and, for tracked points, their new
// descriptors.
int32_t alnTrackerTrackSlot(FeatureTracker* tracker, const PlanarImage* frame, float* outX,
                            float* outY, int32_t slot, int32_t keep);

// alnTrackerTrackSlot on slot 0.
int32_t alnTrackerTrack(FeatureTracker* tracker, const PlanarImage* frame, float* outX,
                        float* outY, int32_t keep);

// Copies the plane's width bytes of each of its rows from plane 0 of src.
// 0, or HDR_ERR_PARAM when a pointer is null or src is smaller than the plane.
int32_t alnLoadLevel0(const PlanarImage* src, TrackerPlane* level0);

// Builds dst from src with alnHalveLevel (scratch of 2 x dst width i32).
// 0, or HDR_ERR_PARAM when a pointer is null or src is narrower than
// 2 x dst width or lower than 2 x dst height (nothing built).
int32_t alnBuildNextLevel(int32_t* scratch, const TrackerPlane* src, TrackerPlane* dst);

// dst = src filtered 1-2-1 in both directions and subsampled by 2:
// dst(x, y) from source rows 2y - 1..2y + 1 and columns 2x - 1..2x + 1, edge
// rows and columns repeated, sum >> 4 (truncated). scratch: 2 x dst width i32.
void alnHalveLevel(int32_t* scratch, const TrackerPlane* src, TrackerPlane* dst);

// Signed Sobel-like gradients of a level, sums >> 3 (toward minus infinity),
// -128..127, edges repeated; when next is given, first builds next from
// level. scratch: 3 x level width i32. 0, or HDR_ERR_PARAM when scratch,
// level, gx or gy is null, their sizes or strides differ, or next is too
// large (nothing built).
int32_t alnLevelGradients(int32_t* scratch, const TrackerPlane* level, TrackerPlane* gx,
                          TrackerPlane* gy, TrackerPlane* next);

#endif  // ALIGN_TRACKER_H_
