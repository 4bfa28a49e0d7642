// cascade_data.h: the face detector's ten built-in cascades, compiled into
// the library in the byte layout of facedetect/cascade.h.
#ifndef FACEDETECT_CASCADE_DATA_H_
#define FACEDETECT_CASCADE_DATA_H_

#include <stdint.h>

// One cascade: its bytes, zero-padded to a multiple of 8, kept as 32-bit
// words whose little-endian bytes are the data.
struct FdCascadeBlob {
  const uint32_t* words;
  uint32_t bytes;
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words); }
};

// Kind A (verification) views 0 to 4 and kind B (search) views 0 to 4;
// views 2 and 4 are children of views 1 and 3.
extern const FdCascadeBlob fdCascadeA0;
extern const FdCascadeBlob fdCascadeA1;
extern const FdCascadeBlob fdCascadeA2;
extern const FdCascadeBlob fdCascadeA3;
extern const FdCascadeBlob fdCascadeA4;
extern const FdCascadeBlob fdCascadeB0;
extern const FdCascadeBlob fdCascadeB1;
extern const FdCascadeBlob fdCascadeB2;
extern const FdCascadeBlob fdCascadeB3;
extern const FdCascadeBlob fdCascadeB4;

// The ten in loading order: A0 to A4, then B0 to B4.
extern const FdCascadeBlob* const fdBuiltinCascades[10];

#endif  // FACEDETECT_CASCADE_DATA_H_
