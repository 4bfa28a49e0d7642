// exposure_detect.h: exposure offsets for the next burst, recommended from
// one preview frame.
#ifndef ENGINE_EXPOSURE_DETECT_H_
#define ENGINE_EXPOSURE_DETECT_H_

#include <stdint.h>

#include "image/image.h"

// From the preview's luma histogram: down = brightPercent x scale / 6 within
// 1..-negLimit, up = darkPercent x scale / 30 + scale / 3 within 1..posLimit
// (64-bit, truncating); outOffsets = {0, -down, up} with *outCount 3 when the
// darkest 1/4096 of the pixels lies at level 4 or below, else {0, -down, 0}
// with 2. 0; 2 (nothing written): negLimit >= 0, posLimit <= 0, scale <= 0,
// a null pointer, a null luma plane or a size not positive; 4: no memory
// (nothing written). The preview's pitch must cover its rows.
int32_t hdrDetectParameters(CvxMemHandle mem, const PlanarImage* preview, int32_t negLimit,
                            int32_t posLimit, int32_t scale, int32_t outOffsets[3],
                            int32_t* outCount);

#endif  // ENGINE_EXPOSURE_DETECT_H_
