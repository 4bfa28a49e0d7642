// search.h: the search of one fdDetect call over the pyramid of the working
// image.
#ifndef FACEDETECT_SEARCH_H_
#define FACEDETECT_SEARCH_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// Runs the cascades over the pyramid levels in the orientation groups of
// the detector's mode and fills the face table; releases the call's
// storages through the context. 0, or 4 when its sequences cannot be made.
int32_t fdSearchFrame(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                      FdFaceCallback onFaces, uint32_t user);

#endif  // FACEDETECT_SEARCH_H_
