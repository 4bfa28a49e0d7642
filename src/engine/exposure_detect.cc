// exposure_detect.cc: the exposure recommendation of VTR_HDR_ParameterDetect.
#include "engine/exposure_detect.h"

#include "engine/exposure_stats.h"
#include "image/alloc.h"

// Turns one preview's luma histogram into three exposure offsets, the first of them 0. The
// histogram is counted once, reduced to percentile bins and dark and bright shares, then released
// before the arithmetic. The outputs are written only after all checks, the allocation and the
// count have succeeded.
int32_t hdrDetectParameters(CvxMemHandle mem, const PlanarImage* preview, int32_t negLimit,
                            int32_t posLimit, int32_t scale, int32_t outOffsets[3],
                            int32_t* outCount) {
  if (negLimit >= 0 || posLimit <= 0 || scale <= 0) return HDR_ERR_PARAM;
  if (preview == nullptr || outOffsets == nullptr || outCount == nullptr) return HDR_ERR_PARAM;
  if (preview->plane[0] == nullptr || preview->width <= 0 || preview->height <= 0) {
    return HDR_ERR_PARAM;
  }
  uint32_t* hist = imgMemAllocArray<uint32_t>(mem, 256);
  if (hist == nullptr) return HDR_ERR_NOMEM;
  const int32_t rc = hdrLumaHistogram(mem, preview, hist);
  if (rc != HDR_OK) {
    imgMemRelease(mem, hist);
    return rc;
  }
  int32_t highBin = 0, lowBin = 0, brightPercent = 0, darkPercent = 0;
  hdrHistogramPercentiles(preview, hist, &highBin, &lowBin);
  hdrDarkBrightPercent(preview, hist, &brightPercent, &darkPercent);
  imgMemRelease(mem, hist);

  // In 64 bits: the products overflow 32 for large scales, and -negLimit
  // does for INT32_MIN. Both results fit 32 bits after their limits.
  int64_t down = int64_t(brightPercent) * scale / 6;
  // With scale 12 and 20 percent bright, down is 240 / 6 = 40; negLimit -30 cuts it to 30. Since
  // negLimit is at most -1, the floor of 1 stays within the limit.
  if (down > -int64_t(negLimit)) down = -int64_t(negLimit);
  if (down < 1) down = 1;
  int64_t up = int64_t(darkPercent) * scale / 30 + scale / 3;
  if (up > posLimit) up = posLimit;
  if (up < 1) up = 1;
  outOffsets[0] = 0;
  outOffsets[1] = int32_t(-down);
  outOffsets[2] = 0;
  // Without near-black pixels the third offset stays 0 and falls outside the count.
  if (lowBin > 4) {
    *outCount = 2;
  } else {
    *outCount = 3;
    outOffsets[2] = int32_t(up);
  }
  return HDR_OK;
}
