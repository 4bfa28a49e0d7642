// facemask.h: the face mask engine's boundary. It turns one frame and a list
// of face boxes into a soft 8-bit face mask: every pixel that a face's
// segmentation assigns to the face carries a value up to 255, every other 0.
// Single-threaded; every allocation comes from the handle given to fmCreate.
#ifndef FACEMASK_FACEMASK_H_
#define FACEMASK_FACEMASK_H_

#include <stdint.h>

#include "platform/corvex.h"
#include "vantrel_hdr.h"

// Result codes (0 or negative).
enum {
  FM_OK = 0,
  FM_ERR_NOMEM = -201,             // an allocation failed
  FM_ERR_FACE_TOO_SMALL = -4000,   // a face is empty, or below 1 pixel along its axis
  FM_ERR_ZERO_SCALE = -4001,       // image-to-mask ratio 0, or a colour model without weight
  FM_ERR_BAD_VALUE = -4002,        // a bad value or size mismatch in an operation's arguments
  FM_ERR_NULL = -4003,             // a required pointer is null, or the list has no boxes
  FM_ERR_FORMAT = -4004,           // an image code the operation does not handle
  FM_ERR_NO_FACES = -4005,         // the face list is empty
  FM_ERR_GRAPH_TOO_LARGE = -4007,  // a working image too large for the max-flow
  FM_ERR_MASK_SIZE = -4009,        // the caller's mask plane does not fit the image
  FM_ERR_NO_RECTS = -4010          // fmFaceListCopy was given a list without boxes
};

// A landmark point in image pixels.
struct FacePoint {
  int32_t x;
  int32_t y;
};

// The landmarks of one face. A null points or a count below 1 means none;
// sets of 4, 16 and 95 points give the face's angle and shape its seeds.
struct LandmarkSet {
  FacePoint* points;
  int32_t count;
};

// The faces of one call: count boxes in image pixels, one angle in degrees
// per face (null: all 0, an upright face) and one landmark set per face
// (null: none).
struct FaceList {
  FaceRect* rects;
  int32_t* angles;
  LandmarkSet* landmarks;
  int32_t count;
};

// The 8-bit plane that receives a mask; fmProcess writes every byte of the
// pitch x height block.
struct MaskPlane {
  uint8_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
};

struct FaceMaskEngine;  // opaque

// Makes an engine whose allocations all come from mem. 0, or -201 with
// nothing left allocated and *out unchanged.
int32_t fmCreate(CvxMemHandle mem, FaceMaskEngine** out);

// Computes the face mask of image (an engine image code: 33, 48, 49, 50, 64
// or 65; see work_image.h) for the faces into mask. Neither image nor faces
// is modified. Argument and mask-size errors leave the mask untouched; later
// errors leave it cleared plus the masks of the faces before the failing one
// (the first failing face ends the loop).
// When mask->data is null the engine allocates a plane of its own, fills the
// record with it and keeps it until the next call with a null data, or until
// fmDestroy, frees it: the caller's data pointer is dangling after either.
int32_t fmProcess(FaceMaskEngine* e, const PlanarImage* image, const FaceList* faces,
                  MaskPlane* mask);

// Frees the engine and everything it holds; null is ignored.
void fmDestroy(FaceMaskEngine* e);

#endif  // FACEMASK_FACEMASK_H_
