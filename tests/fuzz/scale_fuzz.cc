// The full-size scalers on random records: integer downscaling into
// thumbnails (Bayer RAW with its statistics included), exact 2^k
// enlargement of planes and rows (8 and 16 bits), the bicubic resize with
// windows, and the crop and rescale that ends a fusion. Planes and rows are
// exactly sized blocks.
#include <stdint.h>

#include <initializer_list>

#include "fuzz_input.h"
#include "image/downscale.h"
#include "image/resize_bicubic.h"
#include "image/upscale.h"
#include "multiexposure/crop_rescale.h"

namespace {

using vtrfuzz::Buffer;
using vtrfuzz::Input;

void Downscale(Input& in) {
  const int32_t w = in.dim(96), h = in.dim(96);
  const uint32_t format = in.flag() ? in.format() : IMG_FMT_BAYER16_RGGB + in.byte() % 4;
  const int32_t factor = in.flag() ? in.range(-1, 10) : 8;
  vtrfuzz::Image src(in, w, h, format);
  const int32_t outW = factor > 0 ? w / factor : w, outH = factor > 0 ? h / factor : h;
  vtrfuzz::Image dst(in, in.flag() ? outW : in.dim(16), in.flag() ? outH : in.dim(16),
                     in.flag() ? IMG_FMT_YUV444P : in.format());
  ImgRect rect = in.rect(w, h);
  Buffer<int32_t> stats(3, in.seed());
  if (stats.get() != nullptr) stats.get()[0] = in.range(-1, 1100);
  imgDownscale(src.get(), dst.get(), in.flag() ? &rect : nullptr, factor,
               in.byte() < 240 ? stats.get() : nullptr);
}

template <typename T>
void Upscale(Input& in, bool sixteen) {
  const int32_t maxK = sixteen ? kImgUpscaleMaxShiftS16 : kImgUpscaleMaxShiftU8;
  const int32_t k = in.flag() ? in.range(-1, maxK + 1) : in.range(0, 3);
  const int32_t srcW = in.dim(24), srcH = in.dim(24);
  // Pitches in samples, at least the width unless the input says otherwise.
  const bool rowCall = in.flag();
  const int64_t srcPitch =
      in.flag() && !rowCall ? in.i32() : int64_t(srcW > 0 ? srcW : 0) + in.range(0, 3);
  const int64_t srcSamples = srcPitch * srcH;
  if (srcPitch > INT32_MAX || srcSamples > vtrfuzz::kMaxPlaneBytes) return;
  Buffer<T> src(srcSamples, in.seed());
  if (rowCall) {
    // One row: columns x0..x1 - 1 of a row that holds x1 samples. The row
    // functions leave the pitch to their callers (the plane functions
    // check it), so it covers the width here.
    const int32_t x1 = in.range(0, 200), x0 = in.range(0, x1);
    const int32_t blockRow = in.range(0, srcH > 0 && srcH < 1000 ? srcH + 2 : 1000);
    const int32_t fracY = k >= 0 && k <= maxK ? in.range(0, (1 << k) - 1) : 0;
    Buffer<T> row(x1, in.seed());
    if (sixteen) {
      imgUpscaleRowU16(reinterpret_cast<int16_t*>(row.get()), x0, x1, blockRow, fracY,
                       reinterpret_cast<const int16_t*>(src.get()), srcW, srcH, int32_t(srcPitch), k);
    } else {
      imgUpscaleRowU8(reinterpret_cast<uint8_t*>(row.get()), x0, x1, blockRow, fracY,
                      reinterpret_cast<const uint8_t*>(src.get()), srcW, srcH, int32_t(srcPitch), k);
    }
    return;
  }
  const int32_t dstW = in.flag() ? in.dim(200) : srcW << (k > 0 && k < 8 ? k : 0);
  const int32_t dstH = in.flag() ? in.dim(200) : srcH << (k > 0 && k < 8 ? k : 0);
  const int64_t dstPitch = in.flag() ? in.i32() : int64_t(dstW > 0 ? dstW : 0) + in.range(0, 3);
  const int64_t dstSamples = dstPitch * dstH;
  if (dstPitch > INT32_MAX || dstSamples > vtrfuzz::kMaxPlaneBytes) return;
  Buffer<T> dst(dstSamples, in.seed());
  const ImgRect rect = in.rect(dstW, dstH);
  const ImgRect* r = in.flag() ? &rect : nullptr;
  if (sixteen) {
    imgUpscaleU16(reinterpret_cast<int16_t*>(dst.get()), dstW, dstH, int32_t(dstPitch),
                  reinterpret_cast<const int16_t*>(src.get()), srcW, srcH, int32_t(srcPitch), r, k);
  } else {
    imgUpscaleU8(reinterpret_cast<uint8_t*>(dst.get()), dstW, dstH, int32_t(dstPitch),
                 reinterpret_cast<const uint8_t*>(src.get()), srcW, srcH, int32_t(srcPitch), r, k);
  }
}

void Resize(Input& in, CvxMemHandle mem) {
  const int32_t w = in.dim(80), h = in.dim(80);
  vtrfuzz::Image src(in, w, h, in.flag() ? in.format() : IMG_FMT_GRAY8);
  vtrfuzz::Image dst(in, in.dim(80), in.dim(80), in.flag() ? in.format() : IMG_FMT_GRAY8);
  ImgRect window = in.flag() ? ImgRect{0, 0, 0, 0} : in.rect(w, h);
  imgResizeBicubic(mem, src.get(), dst.get(), in.byte() < 8 ? nullptr : &window,
                   in.byte() < 248 ? 1 : in.i32());
}

// The last stage of a fusion works on the engine's own records, so its
// images are well formed; sizes, formats and the rectangle are the input's.
void CropRescale(Input& in, CvxMemHandle mem) {
  const int32_t w = in.dim(80), h = in.dim(80);
  const uint32_t format = in.flag() ? in.format() : IMG_FMT_NV21;
  const bool same = in.byte() < 224;
  const vtrfuzz::Shape shape = vtrfuzz::Shape::kWellFormed;
  vtrfuzz::Image src(in, w, h, format, vtrfuzz::kMaxPlaneBytes, shape);
  vtrfuzz::Image dst(in, same ? w : in.dim(80), same ? h : in.dim(80),
                     same ? format : in.format(), vtrfuzz::kMaxPlaneBytes, shape);
  // A plane beyond the size cap is missing: such records are not the engine's.
  for (const PlanarImage* p : {src.get(), dst.get()}) {
    for (int i = 0; i < 3; ++i) {
      if (p->pitch[i] > 0 && p->plane[i] == nullptr) return;
    }
  }
  ImgRect rect = in.rect(w, h);
  hdrCropRescale(mem, src.get(), in.byte() < 8 ? src.get() : dst.get(),
                 in.byte() < 8 ? nullptr : &rect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t op = in.byte() % 5;
  CvxMemHandle mem = in.memory(vtrfuzz::sharedPool());
  vtrfuzz::LiveCheck check;
  switch (op) {
    case 0: Downscale(in); break;
    case 1: Upscale<uint8_t>(in, false); break;
    case 2: Upscale<uint16_t>(in, true); break;
    case 3: Resize(in, mem); break;
    default: CropRescale(in, mem); break;
  }
  return 0;
}
