// scene.h: the synthetic bracketed burst of the demo tool, the sample the
// build writes and the process benchmark: one textured scene lit from dark
// (lower left) to bright (upper right) over eight stops, seen by each frame
// slightly shifted, with a disc that moves between the frames; and the
// BT.601 full-range conversions between 8-bit RGB and NV21 (the JPEG
// convention).
#ifndef TOOLS_DEMO_SCENE_H_
#define TOOLS_DEMO_SCENE_H_

#include <stdint.h>

// The sample burst: three frames of 1280 x 960 at these exposures.
constexpr int32_t kDemoSampleWidth = 1280;
constexpr int32_t kDemoSampleHeight = 960;
constexpr int32_t kDemoSampleFrames = 3;
constexpr double kDemoSampleEv[kDemoSampleFrames] = {-2.0, 0.0, 2.0};

// Frame index of count frames of a w x h burst at exposure ev (stops from the
// middle one, which sees the scene unshifted): 8-bit sRGB, three bytes per
// pixel, rows of 3 w bytes.
void demoRenderRgb(int32_t w, int32_t h, int32_t index, int32_t count, double ev, uint8_t* rgb);

// The same frame as RGGB Bayer samples of 10 bits above a black level of 64,
// in 16-bit words, rows pitch words apart.
void demoRenderBayer(int32_t w, int32_t h, int32_t index, int32_t count, double ev, uint16_t* raw,
                     int32_t pitch);

// RGB into NV21 (w and h even): Y = 0.299 R + 0.587 G + 0.114 B, and per
// 2 x 2 block the means of U = 128 - 0.168736 R - 0.331264 G + 0.5 B and
// V = 128 + 0.5 R - 0.418688 G - 0.081312 B as a V,U pair, all rounded.
void demoRgbToNv21(const uint8_t* rgb, int32_t w, int32_t h, uint8_t* y, int32_t yPitch,
                   uint8_t* vu, int32_t vuPitch);

// NV21 back into RGB, each pixel with its block's V,U pair: R = Y + 1.402
// (V - 128), G = Y - 0.344136 (U - 128) - 0.714136 (V - 128), B = Y +
// 1.772 (U - 128), rounded and clamped.
void demoNv21ToRgb(const uint8_t* y, int32_t yPitch, const uint8_t* vu, int32_t vuPitch,
                   int32_t w, int32_t h, uint8_t* rgb);

#endif  // TOOLS_DEMO_SCENE_H_
