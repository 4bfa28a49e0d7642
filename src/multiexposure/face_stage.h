// face_stage.h: the faces that the caller names, turned into a soft 8-bit
// face mask at thumbnail size by the face mask engine, which works on an
// NV21 copy of the reference thumbnail. The tone stages read the mask.
#ifndef MULTIEXPOSURE_FACE_STAGE_H_
#define MULTIEXPOSURE_FACE_STAGE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Bytes of the block under the face mask engine's private manager (30 MiB).
constexpr int64_t kHdrFaceBlockBytes = 0x1E00000;

// With the call's faces (engine->faces, boxes in thumbnail pixels, the
// caller's values as angles in degrees): faceMask (GRAY8) and an NV21 face
// image of thumbnails[0]'s size, the face image from thumbnails[refIndex],
// the face mask engine on a private manager over a 30 MiB block from mem,
// one fmProcess (its result is not used: the mask keeps what it merged);
// faceCount = the number of faces. Without faces nothing is allocated:
// faceMask null, faceCount 0. 0, or HDR_ERR_NOMEM (an image, the block, the
// manager, the face copies or the face mask engine) with everything of the
// stage but faceMask freed.
int32_t hdrFaceStage(CvxMemHandle mem, HdrEngine* engine);

// A YUV444P thumbnail (even width and height) into the planes of an NV21
// image of its size and pitch: luma copied (height x pitch bytes), and each
// 2 x 2 block's V and U means, (a + b + c + d + 2) >> 2, as one V,U pair of
// chroma row j (chroma rows one pitch apart).
void hdrConvertFaceImage(const PlanarImage* thumb, uint8_t* luma, uint8_t* chroma);

#endif  // MULTIEXPOSURE_FACE_STAGE_H_
