// Copies and conversions of full-size frames on random records: whole and
// rectangle copies (same or different formats and sizes, rectangles in,
// across and outside the images), the clone, and the 4:2:2 / NV21
// conversions both ways. Planes are exactly sized blocks.
#include <stdint.h>

#include "fuzz_input.h"
#include "image/copy.h"
#include "image/yuyv_nv21.h"

using vtrfuzz::Input;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t op = in.byte() % 4;
  CvxMemHandle mem = in.memory(vtrfuzz::sharedPool());
  vtrfuzz::LiveCheck check;
  const int32_t w = in.dim(64), h = in.dim(64);
  uint32_t srcFormat = in.format();
  uint32_t dstFormat = in.flag() ? in.format() : srcFormat;
  if (op == 2) {  // the conversions: mostly the pair they are for
    srcFormat = in.flag() ? in.format() : IMG_FMT_YUYV;
    dstFormat = in.flag() ? in.format() : IMG_FMT_NV21;
    if (in.flag()) {
      const uint32_t t = srcFormat;
      srcFormat = dstFormat;
      dstFormat = t;
    }
  }
  const bool sameSize = in.byte() < 160;
  vtrfuzz::Image src(in, w, h, srcFormat);
  vtrfuzz::Image dst(in, sameSize ? w : in.dim(64), sameSize ? h : in.dim(64), dstFormat);
  switch (op) {
    case 0: {
      if (in.flag()) {
        imgCopy(in.byte() < 8 ? nullptr : dst.get(), in.byte() < 8 ? nullptr : src.get());
        break;
      }
      const ImgRect srcRect = in.rect(src.get()->width, src.get()->height);
      const ImgRect dstRect = in.rect(dst.get()->width, dst.get()->height);
      const bool aligned = in.flag();
      const ImgRect* sr = in.byte() < 32 ? nullptr : &srcRect;
      const ImgRect* dr = in.byte() < 32 ? nullptr : &dstRect;
      if (aligned) {
        imgCopyRectAligned(dst.get(), dr, src.get(), sr);
      } else {
        imgCopyRect(dst.get(), dr, src.get(), sr);
      }
      break;
    }
    case 1: {
      PlanarImage* clone = nullptr;
      imgClone(&clone, src.get(), mem);
      imgDestroy(&clone, mem);
      break;
    }
    case 2:
      if (srcFormat == IMG_FMT_NV21 && dstFormat != IMG_FMT_NV21) {
        imgNv21ToYuyv(src.get(), dst.get());
      } else {
        imgYuyvToNv21(src.get(), dst.get());
      }
      break;
    default:
      imgCopy(dst.get(), src.get());
      imgNv21ToYuyv(src.get(), dst.get());
      imgYuyvToNv21(src.get(), dst.get());
      break;
  }
  return 0;
}
