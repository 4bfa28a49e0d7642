// output_write.h: delivery of the alternative engine's full-size result into
// an output image of another size: the centre unscaled when the output is
// nowhere larger, else the centre part with the output's aspect ratio
// enlarged to fill it.
#ifndef ALTENGINE_OUTPUT_WRITE_H_
#define ALTENGINE_OUTPUT_WRITE_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// Writes the NV21 image src (sw x sh) into the NV21 image out (ow x oh):
// - oh <= sh and ow <= sw: rows y0 = (sh - oh) / 2 on and columns
//   x0 = (sw - ow) / 2 on; chroma from chroma row y0 / 2 at byte x0 rounded
//   down to even (an odd y0 keeps the chroma half a row out of phase);
// - otherwise: the part cw x ch of src with the output's aspect (cw =
//   sh ow / oh, ch = sh when sh ow <= oh sw, else cw = sw, ch = oh sw / ow;
//   truncated), from the centre of src, is placed in the centre of a
//   temporary ow x oh NV21 image (Y 0, chroma 128 elsewhere) and enlarged
//   to the whole output with hdrCropRescale.
// 0; 3 when src is not NV21 or out's format differs; 2 for a null record, a
// side below 1, a null plane 0 or 1 or a pitch 0 or 1 below the width (of
// either image); 4 when the temporary cannot be made; or hdrCropRescale's
// result. out is untouched unless the copy or the rescale runs.
int32_t altWriteOutputPair(CvxMemHandle mem, const PlanarImage* src, PlanarImage* out);

#endif  // ALTENGINE_OUTPUT_WRITE_H_
