// histogram_match.h: brightness-matching tables built from two luma
// histograms.
#ifndef IMAGE_HISTOGRAM_MATCH_H_
#define IMAGE_HISTOGRAM_MATCH_H_

#include <stdint.h>

// Writes all 256 entries of lut, mapping the levels of the image of histSrc
// onto those of histRef so that their deciles agree, linear between deciles,
// with corrections at the dark and the bright end. count is the number of
// samples each histogram should hold; a decile a short histogram never
// reaches is 255. mode is unused (the decile spacings are taken as found);
// identityTop nonzero bends the bright end towards the identity, 0 towards
// the reference's next decile. Returns 0.
int32_t fusHistogramMatchLut(uint8_t lut[256], const uint32_t histSrc[256],
                             const uint32_t histRef[256], int32_t count, int32_t mode,
                             int32_t identityTop);

#endif  // IMAGE_HISTOGRAM_MATCH_H_
