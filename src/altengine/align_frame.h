// align_frame.h: registration of one non-reference work image to the
// reference work image: brightness table, tracked points, a RANSAC
// homography, the warped work image and its brightness-matched copy, the
// valid rectangle, point residuals and flags, and the full-size displacement
// grid that the mesh warp applies. Both drivers use it (with two frames the
// other frame is darkIndex).
#ifndef ALTENGINE_ALIGN_FRAME_H_
#define ALTENGINE_ALIGN_FRAME_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Points per frame in pointsX, pointsY and pointFlags.
constexpr int32_t kAltPointCapacity = 128;
// Largest tracking status (descriptor distance) flagged for the darkest
// frame; the brightest frame's flags, and the fit of both, take up to 44.
constexpr int32_t kAltDarkFlagDistance = 29;

// Tracks the tracker's reference points into frame (alnTrackerTrack's form);
// tests replace it to hand the fit chosen point pairs.
using AltTrackFn = int32_t (*)(FeatureTracker* tracker, const PlanarImage* frame, float* outX,
                               float* outY, int32_t keep);
extern AltTrackFn altTrackPoints;

// Registers frame (darkIndex or brightIndex) to ref at work scale `scale`.
// regFailed[frame] is cleared first, then set when 3 points or fewer exist
// (identity, nothing tracked, residuals and flags 0), the fit fails (identity)
// or less than 95 % of the width or 90 % of the height stays valid (the
// model is kept). Writes the frame's brightLuts table (the first for the
// darkest frame: histogram match blended with a non-decreasing polynomial
// fit; the second for the brightest: histogram match), thumbnails[frame]
// (aligned), matched[frame] (aligned and matched), validRects[frame], all 128
// residuals and flags of the frame (0 past pointCount), the reference's point
// positions and gridX/gridY[frame] (256-pixel cells, model t x scale,
// p / scale). 0 (failed registrations included); 4 when an image, table or
// fit buffer cannot be had (all freed); 2 for missing buffers, mismatched
// work images, a bad role or point count; imgCopy's code.
int32_t altAlignFrame(CvxMemHandle mem, AltEngine* e, int32_t ref, int32_t frame, int32_t scale);

#endif  // ALTENGINE_ALIGN_FRAME_H_
