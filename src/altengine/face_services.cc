// face_services.cc: the table of the face task's detector and mask engine
// calls, holding the real ones.
#include "altengine/face_services.h"

AltFaceServices altRealFaceServices() {
  return AltFaceServices{fdInit, fdDetect, fdUninit, fmCreate, fmProcess, fmDestroy};
}

AltFaceServices altFaceServices = altRealFaceServices();
