// The filters on random planes: box means of 8-bit, signed 8-bit and 16-bit
// planes in every mode, the two-pass guided filter and its coefficients
// (radii up to the largest accepted, rectangles in and outside the plane),
// and the banded guided filters of 8- and 16-bit inputs. Planes are exactly
// sized blocks.
#include <stdint.h>

#include "fuzz_input.h"
#include "image/filter_box.h"
#include "image/filter_guided.h"

namespace {

using vtrfuzz::Buffer;
using vtrfuzz::Input;

// Mostly 0 to 11, which suits the small planes; then up to 300, beyond many plane sizes; and last
// the values around the accepted maximum, or any word.
int32_t Radius(Input& in) {
  const uint8_t b = in.byte();
  if (b < 200) return b % 12;
  if (b < 240) return in.range(-1, 300);
  return in.flag() ? kFltGuidedMaxRadius + in.range(-1, 1) : in.i32();
}


// Exhausted input picks the first entry, the ordinary 4.0. The others include zero, a negative
// value and both extremes of magnitude.
double Eps(Input& in) {
  static const double kEps[] = {4.0, 0.0, 1.0, 100.0, -1.0, 1e-300, 1e300};
  return in.pick(kEps);
}

void BoxMean(Input& in, CvxMemHandle mem) {
  const int32_t w = in.dim(64), h = in.dim(64);
  const int32_t radius = Radius(in), mode = in.range(-1, 4);
  const uint8_t kind = in.byte() % 3;
  // The pitch counts samples, not bytes, and is kept in 64 bits so that the product with the
  // height cannot overflow.
  const int64_t pitch = in.flag() ? in.i32() : int64_t(w) + in.range(0, 3);
  const int64_t samples = pitch * h;
  // Tested before the pitch is narrowed to 32 bits. Half the plane limit leaves room for two bytes
  // per sample. A negative product passes and yields an empty block.
  if (pitch > INT32_MAX || samples > vtrfuzz::kMaxPlaneBytes / 2) return;
  Buffer<uint8_t> plane(samples * (kind == 2 ? 2 : 1), in.seed());
  uint8_t* p = in.byte() < 8 ? nullptr : plane.get();
  switch (kind) {
    case 0: fltBoxMeanU8(mem, p, w, h, int32_t(pitch), radius, mode); break;
    case 1: fltBoxMeanS8(mem, reinterpret_cast<int8_t*>(p), w, h, int32_t(pitch), radius, mode); break;
    default:
      fltBoxMeanS16(mem, reinterpret_cast<int16_t*>(p), w, h, int32_t(pitch), radius, mode);
      break;
  }
}

void TwoPass(Input& in, CvxMemHandle mem) {
  const int32_t w = in.dim(40), h = in.dim(40);
  const bool same = in.byte() < 200;
  vtrfuzz::Image guide(in, same ? w : in.dim(40), same ? h : in.dim(40), IMG_FMT_GRAY8);
  vtrfuzz::Image input(in, w, h, in.flag() ? IMG_FMT_GRAY8 : in.format());
  vtrfuzz::Image out(in, same ? w : in.dim(40), same ? h : in.dim(40), IMG_FMT_GRAY8);
  const int32_t radius = Radius(in);
  const ImgRect rect = in.rect(w, h);
  const ImgRect* r = in.flag() ? &rect : nullptr;
  const double eps = Eps(in);
  if (in.flag()) {
    // Some runs write the result over the guide itself, to exercise the in-place call.
    fltGuided(mem, guide.get(), input.get(), radius, r, in.byte() < 16 ? guide.get() : out.get(),
              eps);
    return;
  }
  // Coefficient planes of input width x height samples.
  const int64_t n = w > 0 && h > 0 ? int64_t(w) * h : 0;
  if (n > vtrfuzz::kMaxPlaneBytes / 2) return;
  Buffer<uint16_t> meanA(n, in.seed()), meanB(n, in.seed());
  fltGuidedCoeffs(mem, guide.get(), input.get(), radius, r, meanA.get(),
                  in.byte() < 8 ? nullptr : meanB.get(), eps);
}

// Kind 0 takes 8-bit images, kind 1 16-bit planes with one output, and kind 2 the same with a
// second, 32-bit output.
void Banded(Input& in, CvxMemHandle mem) {
  static const uint32_t kGuides[] = {IMG_FMT_NV21, IMG_FMT_NV12, IMG_FMT_YUV444P, IMG_FMT_GRAY8};
  const int32_t w = in.dim(48), h = in.dim(48);
  vtrfuzz::Image guide(in, w, h, in.byte() < 224 ? in.pick(kGuides) : in.format());
  const int32_t radius = Radius(in);
  const ImgRect rect = in.rect(w, h);
  const ImgRect* r = in.flag() ? &rect : nullptr;
  const double eps = Eps(in);
  const uint8_t kind = in.byte() % 3;
  if (kind == 0) {
    const bool same = in.byte() < 200;
    vtrfuzz::Image input(in, same ? w : in.dim(48), same ? h : in.dim(48), IMG_FMT_GRAY8);
    vtrfuzz::Image out(in, same ? w : in.dim(48), same ? h : in.dim(48), IMG_FMT_GRAY8);
    fltGuidedBandsU8(mem, guide.get(), input.get(), radius, r,
                     in.byte() < 16 ? input.get() : out.get(), eps);
    return;
  }
  // 16-bit planes of pitch x height samples; the pitch in samples.
  const int64_t pitch = in.flag() ? in.i32() : int64_t(w) + in.range(0, 3);
  const int64_t samples = pitch * h;
  // A quarter of the limit, since the second output of the pair takes four bytes per sample:
  // 262144 x 4 is exactly 1 MiB.
  if (pitch > INT32_MAX || samples > vtrfuzz::kMaxPlaneBytes / 4) return;
  Buffer<uint16_t> input(samples, in.seed()), outA(samples, in.seed());
  const int32_t mode = in.byte() < 240 ? 1 : in.i32();
  if (kind == 1) {
    fltGuidedBandsU16(mem, guide.get(), input.get(), radius, r, outA.get(), eps, mode,
                      int32_t(pitch));
  } else {
    Buffer<int32_t> outB(samples, in.seed());
    // The epsilon is a float here, and 1e300 lies outside its range, where the conversion is
    // undefined; hence the cap at 1e30.
    fltGuidedBandsU16Pair(mem, guide.get(), input.get(), radius, r, outA.get(), outB.get(),
                          float(eps > 1e30 ? 1e30 : eps), mode, int32_t(pitch));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t op = in.byte() % 3;
  // The pool is created while the argument is evaluated, before a failing allocation can be armed,
  // so its own setup is not disturbed.
  CvxMemHandle mem = in.memory(vtrfuzz::sharedPool());
  // Declared before the operation runs, so its destructor compares the live counts after the
  // operation has returned and its local planes are freed.
  vtrfuzz::LiveCheck check;
  switch (op) {
    case 0: BoxMean(in, mem); break;
    case 1: TwoPass(in, mem); break;
    default: Banded(in, mem); break;
  }
  return 0;
}
