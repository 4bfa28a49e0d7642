// grey_image.h: the images the search works on: the caller's image reduced
// to the grey working image with its half-size skin mask, and the working
// image reduced to each pyramid level.
#ifndef FACEDETECT_GREY_IMAGE_H_
#define FACEDETECT_GREY_IMAGE_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// Whether a chroma pair is skin-coloured: 1816 U - 1437 V <= 48512 and
// 587 U + 1437 V >= 259072. Grey (128, 128) lies on both limits and passes.
inline bool fdSkinLike(int32_t u, int32_t v) {
  return 1816 * u - 1437 * v <= 48512 && 587 * u + 1437 * v >= 259072;
}

// Whether the detector reads this format.
bool fdGreyFormat(uint32_t format);

// Planes of the image that its format needs are present (false for a
// format the detector does not read).
bool fdGreyPlanesPresent(const PlanarImage* image);

// Mode 1: the context's image into workImage (workWidth x workHeight) and
// halfImage (1 where the colour is skin-like, 0 elsewhere; all 1 for a
// format the detector does not read, workImage then unchanged). Mode 0:
// workImage (sampled over its whole s x s buffer) into plane 0 at
// levelWidth x levelHeight. Bilinear in 16.16 fixed point with one step,
// trunc(ratio or levelScale x 65536 + 0.5), on both axes. unused is not read.
void fdPrepareGrey(FdContext* context, const void* unused, int32_t mode);

#endif  // FACEDETECT_GREY_IMAGE_H_
