// face_detector_pending.cc: the orientation-to-degrees table, until the face
// detector provides it.
#include "altengine/face_detector_pending.h"

int32_t fdOrientationDegrees(int32_t code) {
  // Degrees / 30 of codes 0 to 12.
  static const int8_t kSteps[13] = {0, 0, 3, 9, 6, 1, 2, 4, 5, 7, 8, 10, 11};
  return code >= 0 && code <= 12 ? 30 * kSteps[code] : 0;
}
