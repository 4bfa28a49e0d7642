// search.h: the search of one fdDetect call over the pyramid of the working
// image: the level loop from the coarsest level to scale 1 in the groups of
// the detector's orientation mode, and the last regrouping and fill-up.
#ifndef FACEDETECT_SEARCH_H_
#define FACEDETECT_SEARCH_H_

#include <stdint.h>

#include "facedetect/face_detect.h"

// Runs the cascades over the pyramid levels in the orientation groups of
// the detector's mode and fills the face table; releases the call's
// storages through the context. 0, or 4 when its sequences cannot be made.
int32_t fdSearchFrame(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                      FdFaceCallback onFaces, uint32_t user);

// The scan of the current group at the current level, serial or on the
// task pool; it leaves the group's grouped boxes in its confirmed sequence.
typedef void (*FdGroupScanFn)(CvxMemHandle mem, FdContext* context, FdFaceTable* faces,
                              FaceDetectResult* result, bool serial, void* user);
// The level scan of fdSearchFrame.
void fdScanGroup(CvxMemHandle mem, FdContext* context, FdFaceTable* faces,
                 FaceDetectResult* result, bool serial, void* user);
// fdSearchFrame with another level scan.
int32_t fdSearchFrame(CvxMemHandle mem, FaceDetector* detector, FdStorage* callStorage,
                      FdFaceCallback onFaces, uint32_t user, FdGroupScanFn scan, void* scanUser);

// Raises minScale so that the search stops at the scale whose 20-pixel
// window is 0.4 times the widest face found so far.
void fdTrackFaceWidth(FdContext* context, const FdFaceTable* faces);

// Sets marks[i] of every unmarked element of seq whose centre (x + width /
// 2, y + height / 2) lies in rect {left, top, right, bottom}, edges included.
void fdMarkFacesInsideRect(const FdSeq* seq, int32_t* marks, const int32_t rect[4]);

// Packs the used slots among the first maxFaces to the front and counts
// them; slots at and above maxFaces are not looked at.
void fdCompactFaces(FdFaceTable* faces, const FdContext* context);

#endif  // FACEDETECT_SEARCH_H_
