// VTR_HDR_ParameterDetect on random previews: any format and size, odd or
// short pitches, missing planes, random limits and scales, missing outputs.
// A result other than 0 writes nothing; 0 writes a count of 2 or 3 and
// offsets within the caller's limits.
#include <stdint.h>

#include "fuzz_input.h"
#include "vantrel_hdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vtrfuzz::Input in(data, size);
  vtrfuzz::LiveCheck check;
  const int32_t width = in.dim(96), height = in.dim(96);
  vtrfuzz::Image preview(in, width, height, in.format());
  static const int32_t kNegative[] = {-30, -8, -1, 0, 1, INT32_MIN, INT32_MAX};
  static const int32_t kPositive[] = {30, 10, 1, 0, -1, INT32_MAX, INT32_MIN};
  const int32_t negLimit = in.flag() ? in.i32() : in.pick(kNegative);
  const int32_t posLimit = in.flag() ? in.i32() : in.pick(kPositive);
  const int32_t scale = in.flag() ? in.i32() : in.pick(kPositive);
  int32_t count = -7, offsets[3] = {-7, -7, -7};
  in.memory(nullptr);  // the histogram comes from the heap; may fail
  const int32_t rc =
      VTR_HDR_ParameterDetect(in.byte() >= 240 ? nullptr : preview.get(), negLimit, posLimit, scale,
                              in.byte() >= 240 ? nullptr : &count,
                              in.byte() >= 240 ? nullptr : offsets);
  if (rc != HDR_OK) {
    if (count != -7 || offsets[0] != -7 || offsets[1] != -7 || offsets[2] != -7) abort();
    return 0;
  }
  if (count != 2 && count != 3) abort();
  if (offsets[0] != 0 || offsets[1] > -1 || int64_t(offsets[1]) < int64_t(negLimit)) abort();
  if (count == 2 ? offsets[2] != 0 : (offsets[2] < 1 || offsets[2] > posLimit)) abort();
  return 0;
}
