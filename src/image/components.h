// components.h: run-based connected-component labelling of one value in a
// window of an 8-bit mask, with area and bounding box per component, and the
// filling of small enclosed background regions built on it.
#ifndef IMAGE_COMPONENTS_H_
#define IMAGE_COMPONENTS_H_

#include <stdint.h>

#include "platform/corvex.h"

// One component: pixel count, number - 1 (callers write -1 to mark it
// removed), inclusive bounding box in window coordinates.
struct BlobRecord {
  int32_t area;
  int32_t index;
  int32_t minX;
  int32_t minY;
  int32_t maxX;
  int32_t maxY;
};

// A labeller for windows of one size; its label map (pitch width) and its
// records live between runs.
struct Labeler {
  BlobRecord* records;  // capacity records
  uint16_t* labelMap;   // width x height labels, rows contiguous
  int32_t roiX;         // window origin in the mask
  int32_t roiY;
  int32_t width;  // window size in pixels
  int32_t height;
  int32_t maskPitch;   // bytes between mask rows
  int32_t maskHeight;  // rows of the mask
  int32_t count;       // components of the last run, or its negative code
  int32_t capacity;    // records; provisional labels run below it
};

// Failure codes of mskLabel (also left in count).
enum {
  MSK_ERR_RUNS = -1,   // the run list cannot be allocated
  MSK_ERR_TABLE = -2,  // the union table cannot be allocated
  MSK_ERR_PARAM = -3   // no labeller, no mask, or a labeller without its blocks
};

// Largest capacity and window side: labels and coordinates are 16-bit.
constexpr int32_t kMskMaxCapacity = 32768;
constexpr int32_t kMskMaxSide = 32767;

// Makes capacity zeroed records and a zeroed width x height label map and
// stores the window. 0; 2 for a null labeller, a side outside 1 to 32767, a
// capacity outside 1 to 32768 or a window not inside the mask (roiX + width
// beyond maskPitch, roiY + height beyond maskHeight); 4 when a block cannot
// be had. On failure both pointers are null.
int32_t mskLabelerCreate(CvxMemHandle mem, Labeler* lab, int32_t roiX, int32_t roiY, int32_t width,
                         int32_t height, int32_t maskPitch, int32_t maskHeight, int32_t capacity);

// Frees the label map and the records and nulls both pointers.
void mskLabelerDestroy(CvxMemHandle mem, Labeler* lab);

// Labels the window pixels equal to foreground; connectivity 4 joins edge
// neighbours, any other value corner neighbours too. Components are numbered
// from 1 in the order their first run is met (top row first, right to left
// within a row); records[k - 1] describes component k. With writeFinal the
// map ends with component numbers, else with provisional labels. When the
// capacity - 1 provisional labels run out, further unconnected runs stay 0.
// Returns the component count or an MSK_ERR_ code (records all 0 then).
int32_t mskLabel(CvxMemHandle mem, Labeler* lab, const uint8_t* mask, int32_t connectivity,
                 uint8_t foreground, int32_t writeFinal);

// Fills every 4-connected region of 0 pixels of area at most maxArea, also
// one touching the edge: 255 in mask, 0 in aux (both width x height bytes of
// dims, rows contiguous). A region the labeller could not label whole is
// left as it was. 0; 2 for null arguments or a bad size; 4 when memory
// runs out (mask and aux unchanged).
int32_t mskFillHoles(CvxMemHandle mem, const Labeler* dims, uint8_t* mask, uint8_t* aux,
                     int32_t maxArea);

#endif  // IMAGE_COMPONENTS_H_
