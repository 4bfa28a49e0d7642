// yuyv_nv21.h: conversion between packed 4:2:2 (bytes Y0 U Y1 V per pixel
// pair) and NV21 (a luma plane and V,U pairs at half height), without
// filtering: chroma of odd rows is dropped one way and repeated the other.
#ifndef IMAGE_YUYV_NV21_H_
#define IMAGE_YUYV_NV21_H_

#include <stdint.h>

#include "vantrel_hdr.h"

// Converts the destination's width x height pixels of a packed 4:2:2 source
// into NV21, reading the source at the same positions; luma is kept, chroma
// comes from the even row of each row pair. The formats are not inspected.
// 0; -1 for a null record; -2 when the destination is narrower or lower than
// 2, larger than the source in either direction, or a plane is missing or
// its pitch is shorter than a row.
int32_t imgYuyvToNv21(const PlanarImage* src, PlanarImage* dst);

// Converts the destination's width x height pixels of an NV21 source into
// packed 4:2:2; two luma rows share one chroma row. 0; -1 for a null record;
// -2 (nothing written) unless src is NV21 and dst YUYV, both at least 2 x 2,
// dst nowhere larger than src, and every plane present with a full row.
int32_t imgNv21ToYuyv(const PlanarImage* src, PlanarImage* dst);

#endif  // IMAGE_YUYV_NV21_H_
