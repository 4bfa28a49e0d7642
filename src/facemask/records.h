// records.h: deep copies and releases of the records that cross the face
// mask engine's boundary (face lists and mask planes).
#ifndef FACEMASK_RECORDS_H_
#define FACEMASK_RECORDS_H_

#include <stdint.h>

#include "facemask/facemask.h"
#include "platform/corvex.h"

// Deep copy of src into dst, which is zero-filled first: the boxes, the
// angles (zeros for a null src->angles) and, with src->landmarks, one set
// per face whose points are copied when it has any ({null, 0} otherwise).
// -4003 null pointer, -4005 count below 1, -4010 null rects, -201 memory
// (the partial copy is released and dst left zero-filled).
int32_t fmFaceListCopy(CvxMemHandle mem, const FaceList* src, FaceList* dst);

// Frees what fmFaceListCopy made and clears the pointers and the count.
void fmFaceListFree(CvxMemHandle mem, FaceList* list);

// Sets width, height and pitch (width rounded up to 4) and allocates the
// pitch x height bytes zero-filled when there is at least one (else data is
// null). -4003 null record, -4002 negative size or a pitch beyond i32,
// -201 memory.
int32_t fmMaskPlaneAlloc(CvxMemHandle mem, MaskPlane* plane, int32_t width, int32_t height);

// Free the plane's data, or the pointed-to buffer, and clear the pointer.
// Null-safe.
void fmPlaneRelease(CvxMemHandle mem, MaskPlane* plane);
void fmPtrRelease(CvxMemHandle mem, void** slot);

#endif  // FACEMASK_RECORDS_H_
