// search.cc: the search driver. Not built yet: it finds nothing and leaves
// the face table as fdDetect cleared it.
#include "facedetect/search.h"

int32_t fdSearchFrame(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                      FdFaceCallback onFaces, uint32_t user) {
  (void)mem;
  (void)detector;
  (void)callStorage;
  (void)onFaces;
  (void)user;
  return FD_OK;
}
