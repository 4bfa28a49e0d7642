// exposure_stats.h: luma histograms of thumbnails, previews and 16-bit work
// planes, their percentile bins and their dark and bright shares.
#ifndef ENGINE_EXPOSURE_STATS_H_
#define ENGINE_EXPOSURE_STATS_H_

#include <stdint.h>

#include "image/image.h"

// 256-bin histogram of the luma of img: plane 0 (width bytes of each row) of
// YUV420P, YUV422P, YUV444P, GRAY8, NV12 and NV21, the luma bytes 0, 2, 4, ...
// of YUYV; any other format gives all zeros. Counts in a zeroed work table
// from mem and writes hist in full. 0; 2: null record, table or luma plane,
// or a luma pitch shorter than a row (or negative); 4: no work table (hist
// untouched).
int32_t hdrLumaHistogram(CvxMemHandle mem, const PlanarImage* img, uint32_t hist[256]);

// Histogram of plane 0 read as width 16-bit samples per row (formats with
// 16-bit samples: the GRAY16, Bayer and PACKED48 families; others give all
// zeros); sample v counts in bin min(v >> (bits - 8), 255), the shift kept
// within 0 to 16. Codes as hdrLumaHistogram.
int32_t hdrLumaHistogram16(CvxMemHandle mem, const PlanarImage* img, uint32_t hist[256],
                           int32_t bits);

// Histogram of 10-bit values held as high bits in plane 0 and low bytes in
// plane 1 of a YUV444P image (the only layout whose plane 1 covers every
// pixel): bin ((h & 3) x 64) + (l >> 2). Other formats give all zeros. Codes
// as hdrLumaHistogram (2 also for a null plane 1 or a short pitch of it).
int32_t hdrLumaHistogramSplit10(CvxMemHandle mem, const PlanarImage* img, uint32_t hist[256]);

// With t = width x height / 4096 (truncated): lowBin is the first bin from 0,
// highBin the first bin from 255 down, at which the running count exceeds t;
// each is 0 when it never does. 0; 2 for a null pointer.
int32_t hdrHistogramPercentiles(const PlanarImage* img, const uint32_t hist[256], int32_t* highBin,
                                int32_t* lowBin);

// Whole percent (truncated) of the width x height samples (1 when that is not
// positive) in bins 192..255 (bright) and 0..31 (dark), in 64-bit arithmetic.
// 0; 2 for a null pointer.
int32_t hdrDarkBrightPercent(const PlanarImage* img, const uint32_t hist[256],
                             int32_t* brightPercent, int32_t* darkPercent);

#endif  // ENGINE_EXPOSURE_STATS_H_
