// process_steps.h: the steps of the alternative engine's process drivers
// that are pure rules or small passes of their own: the call's geometry, the
// chroma table, frame roles, fusion weights and the structure map, luminance
// matching, the bright frame's chroma, the highlight mask, the tone curve,
// the stretch, the detail gain, the blend maps, the common rectangle and the
// release of the call's buffers.
#ifndef ALTENGINE_PROCESS_STEPS_H_
#define ALTENGINE_PROCESS_STEPS_H_

#include <stdint.h>

#include "altengine/alt_engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// Larger side above which the work scale is 8 (else 4).
constexpr int32_t kAltScaleSideTriple = 3000;
constexpr int32_t kAltScaleSidePair = 4000;
constexpr int32_t kAltMinWorkSide = 4;  // smallest work width and height
constexpr int32_t kAltSaturationSize = 4096;
constexpr int32_t kAltToneSize = 4096;
constexpr int32_t kAltStretchSize = 1024;

// Work sizes of a W x H frame: scale 8 when the larger side is above
// scaleSide, else 4; w = (W / 2s) x 2, h likewise.
struct AltGeometry {
  int32_t scale;
  int32_t scaleLog2;
  int32_t cell;
  int32_t w;
  int32_t h;
};
AltGeometry altCallGeometry(int32_t W, int32_t H, int32_t scaleSide);

// Writes the geometry, the block grid and the full-size grid into e.
void altSetGeometry(AltEngine* e, int32_t W, int32_t H, const AltGeometry& g);

// Clears every per-call field of e: pointers, rectangles, counts, flags.
// Keeps tag, the mode and level words, the tables and ownsImages.
void altClearCallState(AltEngine* e);

// The 4096-entry chroma table from p = curveStrength (unchecked; products in
// 64 bits, every value stored as its low 8 bits).
void altSaturationLut(uint8_t t[kAltSaturationSize], int32_t p);

struct AltRoles {
  int32_t ref;
  int32_t dark;
  int32_t bright;
};
// Roles of three frames from their means: reference the middle one.
AltRoles altRolesTriple(double m0, double m1, double m2);

// Weights of the three frames for a reference work luma v.
struct AltWeights3 {
  uint8_t dark;
  uint8_t ref;
  uint8_t bright;
};
AltWeights3 altWeightAt(int32_t v);

// Per pixel the largest of (|I(x-1,y) - I(x+1,y)| + |I(x,y-1) - I(x,y+1)|) >> 1
// over plane 0 of the n images (indices clamped), written into g (GRAY8 of
// the first image's size).
void altGradientMax(const PlanarImage* const images[], int32_t n, PlanarImage* g);

// The structure map's filter chain on g, with v the reference's work luma:
// box radius 4 mode 1; 255 for g <= 4, 0 for 5..8, for g >= 9 255 where
// v > 192 else 0; box radius 8 mode 2; box radius 8 mode 1; min(4g, 255).
// 0 or the box filter's result.
int32_t altStructureFilter(CvxMemHandle mem, PlanarImage* g, const PlanarImage* ref);

// Luminance matching: D = clamp(ref luma - matched luma, -128, 127), box mean
// radius 64, added back into plane 0 of matched (0..255). 0, 4 or the
// filter's result.
int32_t altMatchLuminance(CvxMemHandle mem, PlanarImage* matched, const PlanarImage* ref);

// One chroma sample of the bright frame scaled by the luma ratio g / a.
int32_t altBrightChromaAt(int32_t x, int32_t a, int32_t r);

// U and V of matched scaled by the smoothed luma ratio ref / bright. 0, 4, or
// the filter's result.
int32_t altScaleBrightChroma(CvxMemHandle mem, PlanarImage* matched, const PlanarImage* bright,
                             const PlanarImage* ref);

// The highlight mask of the dark frame's work luma into mask (GRAY8): above
// 224, closed, components above 6000 pixels dropped, opened and grown by 16.
// 0, 4 or the labeller's result.
int32_t altHighlightMask(CvxMemHandle mem, const PlanarImage* dark, PlanarImage* mask);

// The tone step's levels from the histogram of u over [uMin, uMax].
struct AltToneLevels3 {
  int32_t med;
  int32_t hi;   // at least 256
  int32_t lo;
  int64_t black;  // at most 16
  float bias;
  float gamma;  // limited to 0.8..1.2, NaN kept
};
AltToneLevels3 altToneLevels3(const uint32_t* hist, int32_t uMin, int32_t uMax, int64_t n,
                              int32_t blackPoint, int32_t whitePoint, int32_t gammaStrength);

// The S-curve: k = 0.005 contrast.
void altContrastCurve(uint16_t curve[kAltToneSize], int32_t contrast);

// The combined 12-bit tone curve C[i] = S[M[G[i]]] (S limited to 0..4095).
void altToneCurve3(uint16_t curve[kAltToneSize], float gamma, int32_t gammaBias,
                   int32_t contrast);

// Tone step on fusedLuma: 10-bit values in place. 0 or 4.
int32_t altToneStage3(CvxMemHandle mem, AltEngine* e);

// The stretch table: the identity unless lowCut < hiCut.
void altStretchTable(uint16_t t[kAltStretchSize], int32_t lowCut, int32_t hiCut,
                     int32_t refTop);

// Stretch of the 10-bit fused luma against the reference's histogram. 0.
int32_t altStretchStage3(CvxMemHandle mem, AltEngine* e);

// Detail gain of the 10-bit fused luma into plane 0 of fused (per pixel
// altDetailLuma, the two-frame pass's rule). 0, 4 or the filter's result.
int32_t altDetailStage3(CvxMemHandle mem, AltEngine* e);

// The three blend masks at a pixel and their weighted luma, step by step.
struct AltBlend3 {
  int32_t a;
  int32_t r;
  int32_t b;
};
AltBlend3 altNormalizeBlend3(int32_t a, int32_t r, int32_t b);

// Blend maps normalised and plane 0 of fused rebuilt from the untoned work
// lumas plus the luma corrections.
void altBlendMapsLuma3(AltEngine* e);

// Common valid rectangle from the grids of n frames (cols x rows nodes, x
// then y), even bounds.
ImgRect altCommonRect(const int32_t* const gridX[], const int32_t* const gridY[], int32_t n,
                      int32_t cols, int32_t rows, int32_t W, int32_t H);

// Frees every per-call image and buffer of e that is set (both drivers'
// sets: per frame, the shared ones, the pair masks and both warped frames),
// each field cleared; the points and grids are one block per frame.
void altReleaseCallBuffers(CvxMemHandle mem, AltEngine* e);

// Joins the warp thread when it runs and frees its record and slope buffer.
void altJoinWarp(CvxMemHandle mem, AltEngine* e);

// Frames, count, callback, params, target (out when it has frame 0's size,
// else frame 0), geometry for scaleSide and both grids' sizes into e.
void altBeginCall(AltEngine* e, PlanarImage frames[], int32_t count, PlanarImage* out,
                  const AltParams* params, ProgressCallback cb, int32_t scaleSide);

// target copied into warped[0], then cropped to commonRect and rescaled back
// into target. 0 or the copy's or the rescale's result.
int32_t altCropToCommon(CvxMemHandle mem, AltEngine* e);

// Output writing once the call's buffers are freed: 0 when target is out,
// else the writer's result for target (frame 0) into out.
int32_t altDeliverOutput(CvxMemHandle mem, AltEngine* e, PlanarImage* out);

// The full-size warp thread: others 2 warps the dark frame into warped[0]
// and the bright one into warped[1] (altMeshWarpTask, four slope planes),
// others 1 the dark frame alone (altMeshWarpTaskPair, two planes). The probe
// sees kAltStageWarpStart before the thread starts. 0, 4, the probe's
// result, or HDR_ERR_THREAD when the thread cannot start.
int32_t altStartWarp(CvxMemHandle mem, AltEngine* e, int32_t others);

// One-sample borders around every map the band transfer enlarges: blend
// masks and correction maps of the call's frames, coeffA and coeffB (probe
// kAltStageBorders first). 0, 4 or the probe's result.
int32_t altPadTransferMaps(CvxMemHandle mem, AltEngine* e);

// Face detection on the reference work image (as NV21) in a private 10 MiB
// manager; only the count is kept in faceCount, and a detector that cannot be
// built leaves it 0 (faces are optional). The probe sees kAltStageFaces
// first. 0, 4 when the image, the block, the manager or the result arrays
// cannot be had, or the probe's result.
int32_t altDetectFacesTriple(CvxMemHandle mem, AltEngine* e);

// Creates the tracker on the reference work image (5 x 4 cells, or 4 x 5 for
// a tall one, 5 points a cell, 128 points) after destroying any left over.
// 0, or 4 when it cannot be made.
int32_t altCreateTracker(CvxMemHandle mem, AltEngine* e);

#endif  // ALTENGINE_PROCESS_STEPS_H_
