// ghost_weights.h: the three-frame ghost stage's pixel masks and final
// weights. The decision planes become work-size masks (bounded by the
// widened difference masks), the stage's exposure masks are reconciled with
// them and soft copies are made for the fusion; at the end, per-pixel rules
// turn the filtered selection planes into the final blend masks.
#ifndef ALTENGINE_GHOST_WEIGHTS_H_
#define ALTENGINE_GHOST_WEIGHTS_H_

#include <stdint.h>

#include "image/image.h"
#include "platform/corvex.h"

// The four decision planes of the component step (bw x bh cells).
struct AltDecisionBlocks {
  const uint8_t* darkReject;
  const uint8_t* darkKeep;
  const uint8_t* brightReject;
  const uint8_t* brightKeep;
};

// The stage's own work masks, read and changed by altBuildPixelMasks.
struct AltStageMasks {
  PlanarImage* darkDiffPix;
  PlanarImage* brightDiffPix;
  PlanarImage* darkDeep;
  PlanarImage* brightLit;
  PlanarImage* refHigh;
  PlanarImage* refLow;
  PlanarImage* refPeak;
};

// The context's ghost masks, written by altBuildPixelMasks.
struct AltGhostMasks {
  PlanarImage* darkUseMask;
  PlanarImage* darkGhostMask;
  PlanarImage* brightUseMask;
  PlanarImage* brightGhostMask;
  PlanarImage* ghostMask;
  PlanarImage* darkUseSoft;
  PlanarImage* brightUseSoft;
  PlanarImage* ghostSoft;
};

// Pixel masks from the decision planes (f: block factor):
// 1. darkDiffPix is dilated by 1 and takes brightDiffPix dilated by 2 (but
//    for brightLit pixels outside the undilated one); brightLit is eroded 1,
//    dilated 8, eroded 6; darkDeep opened by 1.
// 2. Each of darkGhostMask, darkUseMask, brightGhostMask and brightUseMask =
//    (its plane's pixels AND darkDiffPix) OR the pixels of its plane eroded
//    by 2; brightGhostMask then loses refPeak and refHigh. Both ghost masks
//    lose both use masks; ghostMask is their union.
// 3. refPeak, refHigh and refLow give way to ghosts and to the use masks.
// 4. The soft masks are the three masks' twice-mean boxes of radius 8.
// 0; 2 for a missing or mismatched image; 4 when memory runs out.
int32_t altBuildPixelMasks(CvxMemHandle mem, const AltDecisionBlocks* blocks, int32_t bw,
                           int32_t bh, const AltStageMasks* stage, const AltGhostMasks* masks,
                           int32_t f);

// One pixel of altFinalizeWeights3: the smoothed maps and masks read there.
struct AltWeightPixel {
  int32_t s;    // reference level Y + ((|U - 128| + |V - 128|) >> 1)
  int32_t y;    // reference luma
  int32_t thr;  // the dark threshold
  int32_t a;    // brightDiffMap, raised to its radius-4 box mean
  int32_t b;    // darkDiffMap, likewise
  int32_t c;    // the reference weight's radius-32 twice-mean box
  int32_t td;   // darkest and brightest work luma
  int32_t tb;
  int32_t darkUse;  // the three masks (0: not set)
  int32_t brightUse;
  int32_t ghost;
  int32_t darkUseSoft;  // the three soft masks
  int32_t brightUseSoft;
  int32_t ghostSoft;
};

// The final weights of one pixel from the filtered selection weights wd, wr
// and wb (in and out, 0..255), in the three cases wb > 128, wb <= 128 with
// wd > 128, and both at most 128; neg(v) = (256 - v) mod 256.
void altFinalWeightPixel(const AltWeightPixel& p, uint8_t* wd, uint8_t* wr, uint8_t* wb);

// Inputs and outputs of altFinalizeWeights3; every image has the work size.
struct AltFinalWeights {
  const PlanarImage* dark;    // darkest work image, plane 0
  const PlanarImage* ref;     // reference work image, planes 0 to 2
  const PlanarImage* bright;  // brightest work image, plane 0
  const PlanarImage* darkDiffMap;
  const PlanarImage* brightDiffMap;
  int32_t darkThreshold;
  const PlanarImage* darkUseMask;
  const PlanarImage* brightUseMask;
  const PlanarImage* ghostMask;
  const PlanarImage* darkUseSoft;
  const PlanarImage* brightUseSoft;
  const PlanarImage* ghostSoft;
  PlanarImage* wd;  // blend masks of the darkest frame, the reference, the brightest
  PlanarImage* wr;
  PlanarImage* wb;
};

// A = brightDiffMap and B = darkDiffMap raised to their radius-4 box means,
// C = wr's radius-32 twice-mean box (copies), then altFinalWeightPixel at
// every pixel. 0; 2 for a missing or mismatched image; 4 when memory runs
// out (weights unchanged).
int32_t altFinalizeWeights3(CvxMemHandle mem, const AltFinalWeights* args);

#endif  // ALTENGINE_GHOST_WEIGHTS_H_
