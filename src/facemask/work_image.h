// work_image.h: the face mask engine's image codes, and the working images
// it cuts out of a frame: creation and release, nearest-sample crop and
// scale, conversion into the packed Y0 U Y1 V working layout (code 33), and
// full-range BT.601 colour conversions in Q15.
//
// Codes live in PlanarImage.format instead of the IMG_FMT_ codes. W x H is
// the image size; every chroma position uses integer halves of W and H.
//   16 BGR24   one plane, B G R per pixel; pitch 3 (W + 1) rounded down to 4
//   32 YUV444  one plane, Y U V per pixel; pitch as 16
//   33 YUYV    one plane, Y0 U Y1 V per two pixels; pitch 2 W rounded up to 4
//   48 NV21    Y plane (pitch W up to 4); V,U pairs, H / 2 rows, pitch
//              W rounded down to even, then up to 4
//   49 NV12    as 48 with U,V pairs
//   50 P420    Y plane; U and V planes W / 2 x H / 2, pitch W / 2 up to 4
//   64 SP422   Y plane; U,V pairs, H rows, pitch as 48
//   65 P422    Y plane; U and V planes W / 2 x H, pitch as 50
// Every plane of an image made here is an allocation of its own; images that
// callers hand over keep their planes, which the engine never frees.
#ifndef FACEMASK_WORK_IMAGE_H_
#define FACEMASK_WORK_IMAGE_H_

#include <stdint.h>

#include "platform/corvex.h"
#include "vantrel_hdr.h"

enum {
  FM_FMT_BGR24 = 16,
  FM_FMT_YUV444 = 32,
  FM_FMT_YUYV = 33,
  FM_FMT_NV21 = 48,
  FM_FMT_NV12 = 49,
  FM_FMT_P420 = 50,
  FM_FMT_SP422 = 64,
  FM_FMT_P422 = 65
};

// Number of planes of a code (1 to 3), 0 for a code not in the table.
int32_t fmImagePlaneCount(int32_t code);

// True for the 4:2:0 codes, whose chroma rows serve two image rows.
inline bool fmCodeIs420(int32_t code) {
  return code == FM_FMT_NV21 || code == FM_FMT_NV12 || code == FM_FMT_P420;
}

// Channels of pixel x of an image row: (Y, U, V) of a code 33 row (the
// pixel's own luma, its pair's chroma), else the three bytes of a code 16
// or 32 pixel.
inline void fmPixelChannels(const uint8_t* row, int32_t x, bool yuyv, int32_t c[3]) {
  if (yuyv) {
    const uint8_t* pair = row + int64_t(x / 2) * 4;
    c[0] = pair[(x & 1) * 2];
    c[1] = pair[1];
    c[2] = pair[3];
  } else {
    const uint8_t* p = row + int64_t(x) * 3;
    c[0] = p[0];
    c[1] = p[1];
    c[2] = p[2];
  }
}

// Sets format, width and height; clears the plane pointers and pitches; sets
// the pitches of the code and allocates every plane of at least one byte.
// Codes 16, 32 and 33 are zero-filled, the others left uninitialised.
// -4003 null record, -4004 code not in the table, -4002 negative size or a
// plane beyond i32, -201 memory (planes made so far stay for fmImageFree).
int32_t fmImageCreate(CvxMemHandle mem, PlanarImage* img, int32_t code, int32_t width,
                      int32_t height);

// Frees the planes of the code and clears their pointers; null-safe.
void fmImageFree(CvxMemHandle mem, PlanarImage* img);

// Checks a caller's image of an accepted code before it is read: 0, -4003
// for a plane the code needs that is null, -4002 for a width or height below
// 1 or a pitch smaller than the code's row.
int32_t fmImageCheck(const PlanarImage* img);

// Cuts roi out of src and reduces it by scale into out: codes 48 to 65
// through a temporary of their own code into a code 33 image; codes 16 and
// 33 directly, keeping their code; 32 and other codes return 0 with out
// untouched. -4003 null, -4002 scale 0; out may hold planes after an error.
int32_t fmCropConvert(CvxMemHandle mem, const PlanarImage* src, float scale, const FaceRect* roi,
                      PlanarImage* out);

// Nearest-sample crop and reduction of roi by scale into out, of src's code
// (code 16: bilinear reduction of the whole image, then the crop). -4003
// null, -4002 scale 0 or (code 33) an empty output; 0 with nothing done for
// code 32 and codes outside 16..65.
int32_t fmImageCropScale(CvxMemHandle mem, const PlanarImage* src, float scale,
                         const FaceRect* roi, PlanarImage* out);

// Converts src into dst of the same size (created by the caller): equal
// codes copy, other pairs by the conversion table; 0 with dst untouched for
// a pair the table lacks. Odd last rows (from 4:2:0) and odd last columns
// (into pairs) of dst keep what they held. -4003 null, -4002 sizes differ.
int32_t fmImageConvert(const PlanarImage* src, PlanarImage* dst);

// Copies every plane of the code row by row, each image with its own pitch.
// -4003 null, -4004 codes differ, -4002 sizes differ.
int32_t fmImageCopy(const PlanarImage* src, PlanarImage* dst);

// Cuts rect (right, bottom exclusive) out of a code 16, 32 or 33 image into
// a new image in out (code 33: left and right rounded down to even). -4002
// for an empty rectangle (code 33) or one outside src; 0 for other codes.
int32_t fmImageCrop(CvxMemHandle mem, const PlanarImage* src, const FaceRect* rect,
                    PlanarImage* out);

// Bilinear Q8 reduction of a code 16 image into dst (made by the caller);
// nothing when dst is larger than src in either axis. -4003 null, -4004 not
// code 16.
int32_t fmImageResizeBgr(const PlanarImage* src, PlanarImage* dst);

// Colour conversions between images of one size (BT.601, full range, Q15):
// 32 to 16, 33 to 16, 16 to 32, 16 to 33 (pairs take the rounded mean of
// their two pixels' U and V). -4003 null, -4004 codes, -4002 sizes differ.
int32_t fmYuvToBgr(const PlanarImage* src, PlanarImage* dst);
int32_t fmYuyvToBgr(const PlanarImage* src, PlanarImage* dst);
int32_t fmBgrToYuv(const PlanarImage* src, PlanarImage* dst);
int32_t fmBgrToYuyv(const PlanarImage* src, PlanarImage* dst);

#endif  // FACEMASK_WORK_IMAGE_H_
