// face_export.cc: the face table exported as a result list with the
// orientation code of each face.
#include "facedetect/face_detect.h"

#include "image/numeric.h"

namespace {

// View classes 16 g - 1 to 16 g + 2 are group g's principal views (code g,
// squared box); the others of the group name its two neighbour
// orientations and keep their boxes.
struct FdOrientationRow {
  int32_t code;
  bool squared;
  int32_t classes[4];  // 0 ends a shorter list
};

constexpr FdOrientationRow kOrientationRows[] = {
    {1, true, {15, 16, 17, 18}},  {5, false, {19, 21, 24, 0}},  {12, false, {20, 22, 23, 0}},
    {2, true, {31, 32, 33, 34}},  {7, false, {35, 37, 40, 0}},  {6, false, {36, 38, 39, 0}},
    {3, true, {47, 48, 49, 50}},  {11, false, {51, 53, 56, 0}}, {10, false, {52, 54, 55, 0}},
    {4, true, {63, 64, 65, 66}},  {9, false, {67, 69, 72, 0}},  {8, false, {68, 70, 71, 0}},
};

// The codes in 30-degree steps around the circle from upright: each
// group's code with its two neighbours on either side.
constexpr int32_t kCodesByAngle[12] = {1, 5, 6, 2, 7, 8, 4, 9, 10, 3, 11, 12};

}  // namespace

int32_t fdOrientationDegrees(int32_t code) {
  for (int32_t k = 0; k < 12; ++k)
    if (kCodesByAngle[k] == code) return 30 * k;
  return 0;
}

int32_t fdOrientationCode(int32_t viewClass, bool* squared) {
  for (const FdOrientationRow& row : kOrientationRows) {
    for (int32_t c : row.classes) {
      if (c != 0 && c == viewClass) {
        if (squared != nullptr) *squared = row.squared;
        return row.code;
      }
    }
  }
  if (squared != nullptr) *squared = true;
  return 0;
}

void fdSquareBox(int32_t out[4], int32_t left, int32_t top, int32_t right, int32_t bottom,
                 float factor) {
  const int32_t cx = (left + right + 1) >> 1, cy = (top + bottom + 1) >> 1;
  const int32_t half = imgTruncToI32(double(float((right - left + 1) >> 1) * factor) + 0.5);
  out[0] = cx - half;
  out[1] = cy - half;
  out[2] = cx + half;
  out[3] = cy + half;
}

void fdExportFaces(FaceDetectResult* result, FdFaceTable* faces) {
  int32_t n = 0;
  for (int32_t i = 0; i < faces->count; ++i) {
    // A removed face (flag 0) would come out as an empty box: skip it.
    if (faces->flags[i] == 0) continue;
    if (faces->flags[i] == 1) faces->flags[i] = 2;
    bool squared = false;
    FaceRect box = faces->rects[i];
    result->orientations[n] = fdOrientationCode(faces->classes[i], &squared);
    if (squared) {
      int32_t sq[4];
      fdSquareBox(sq, box.left, box.top, box.right, box.bottom, 1.0f);
      box = {sq[0], sq[1], sq[2], sq[3]};
    }
    result->rects[n++] = box;
  }
  result->count = n;
}
