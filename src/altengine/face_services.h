// face_services.h: the face detector's and the face mask engine's calls as
// the two-frame face task makes them, through one table. It holds the real
// calls; tests put stubs in their place (given boxes and codes, a failing
// init, a mask engine writing a known pattern) and restore the table.
#ifndef ALTENGINE_FACE_SERVICES_H_
#define ALTENGINE_FACE_SERVICES_H_

#include <stdint.h>

#include "facedetect/face_detect.h"
#include "facedetect/face_result.h"
#include "facemask/facemask.h"
#include "image/image.h"
#include "platform/corvex.h"

struct AltFaceServices {
  int32_t (*detectorInit)(CvxMemHandle mem, FaceDetector** out, int32_t orientMode,
                          int32_t scale, int32_t maxFaces);
  int32_t (*detect)(CvxMemHandle mem, FaceDetector* detector, PlanarImage* image,
                    FaceDetectResult* out, FdFaceCallback onFaces, uint32_t user, uint32_t,
                    uint32_t);
  int32_t (*detectorUninit)(CvxMemHandle mem, FaceDetector* detector);
  int32_t (*maskCreate)(CvxMemHandle mem, FaceMaskEngine** out);
  int32_t (*maskProcess)(FaceMaskEngine* engine, const PlanarImage* image, const FaceList* faces,
                         MaskPlane* mask);
  void (*maskDestroy)(FaceMaskEngine* engine);
};

// fdInit, fdDetect, fdUninit, fmCreate, fmProcess and fmDestroy.
AltFaceServices altRealFaceServices();

// The calls the face task makes; altRealFaceServices() unless a test has
// replaced them. Read by the task's thread, so change it only while no task
// runs.
extern AltFaceServices altFaceServices;

#endif  // ALTENGINE_FACE_SERVICES_H_
