// pipeline.h: the second half of a main-engine call. After frame preparation
// the driver runs the planning stages in a fixed order on the engine's
// fields, reports progress after each of five groups of stages, honours
// cancellation, turns a pending status word into the call's result, runs the
// final blend on eight row bands, crops and rescales the result and frees the
// call's buffers.
//
// Every stage is called through the engine's stage table (engine->stages,
// the real stages when null), so that a test can replace any of them.
#ifndef MULTIEXPOSURE_PIPELINE_H_
#define MULTIEXPOSURE_PIPELINE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

// The stages of one call in the order the driver calls them.
struct HdrStageTable {
  // Group 1: roles, block chroma means, offsets, grid preparation.
  int32_t (*prepare)(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]);
  int32_t (*face)(CvxMemHandle mem, HdrEngine* engine);
  // Group 2: weight maps (YUV or RAW), luminance matching, ghosts, tone curves.
  int32_t (*weightMaps)(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]);
  int32_t (*weightMapsRaw)(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]);
  int32_t (*matchLuminance)(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3]);
  int32_t (*ghosts)(CvxMemHandle mem, HdrEngine* engine);
  int32_t (*toneCurve)(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3],
                       const int32_t* modeWords);
  // Group 3: tone parameters, luma offset maps, grid refinement.
  int32_t (*toneParams)(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                        const PlanarImage out[]);
  int32_t (*lumaMap)(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3], void* unused);
  int32_t (*refineGrids)(CvxMemHandle mem, HdrEngine* engine);
  // Group 4: blend preparation.
  int32_t (*blendPrep)(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                       int32_t count, PlanarImage out[], int32_t outIndex, ProgressCallback cb,
                       void* user);
  // Group 5: chroma fusion (inside hdrChromaStage), grid finalisation.
  int32_t (*chromaFusion)(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]);
  int32_t (*finalizeGrids)(CvxMemHandle mem, HdrEngine* engine);
  // After the groups: the RAW merge, or the final blend and the crop.
  int32_t (*mergeRaw)(CvxMemHandle mem, HdrEngine* engine);
  int32_t (*finalBlend)(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                        ProgressCallback cb, void* user);
  int32_t (*cropRescale)(CvxMemHandle mem, const PlanarImage* src, PlanarImage* dst,
                         ImgRect* rect);
};

// The real stages.
const HdrStageTable* hdrDefaultStages();

// The table the engine's calls use: engine->stages, or the real stages.
const HdrStageTable* hdrStagesOf(const HdrEngine* engine);

// Runs the stages after frame preparation on the work frames (frames, count;
// out and outIndex the output set that the blend preparation receives):
// 1. frameCount and progress; faceRectMask (GRAY8, thumbnail size) with the
//    faces' boxes set to 255, and faceLuma (hdrFaceBoxes);
// 2. group 1: prepare, face; group 2: weight maps (4 ends the call), then
//    luminance matching, ghosts and tone curves; group 3: tone parameters,
//    luma maps, grid refinement; group 4: blend preparation; group 5:
//    hdrChromaStage and, with gridsReady 1 and YUV frames, the grid
//    finalisation. After each group, with a callback, progress grows by 5
//    and is reported; an answer of 6 ends the call with HDR_CANCELLED;
// 3. a status word left by a stage (HDR_ERR_MOTION, HDR_ERR_ALIGN) is
//    cleared and ends the call as its result, RAW frames included;
// 4. RAW frames: the RAW merge, whose result ends the call;
// 5. with three frames and bypass set, a clone of the reference frame;
//    the final blend; the crop and rescale of cropRect (two frames: into the
//    other frame; three: into the brightest), copied back into the
//    reference only when it succeeded, then the clone copied over it.
// Returns 0 or the first failure. The call's buffers are freed on the ends
// of steps 3 to 5; after any other failure the engine entry frees them.
int32_t hdrRunPipeline(CvxMemHandle mem, HdrEngine* engine, PlanarImage frames[], int32_t count,
                       PlanarImage out[], int32_t outIndex, ProgressCallback cb, void* user);

// faceRectMask, a new cleared GRAY8 image of thumbnails[0]'s size, with every
// face box (thumbnail pixels, right and bottom exclusive, clipped to the
// thumbnail) set to 255. With at least one face, faceLuma = the smallest of
// 255 and each box's rounded mean luma over the darkest frame's thumbnail,
// (sum + n / 2) / n for its n pixels, 0 for a box left empty; without faces
// faceLuma keeps its value. 0 or HDR_ERR_NOMEM.
int32_t hdrFaceBoxes(CvxMemHandle mem, HdrEngine* engine);

// The first stage: the roles again from the stored exposure ratios; block
// chroma means of the reference frame into blockMaps planes 3 and 4 and of
// the darkest into 8 and 9; the offsets of the darkest and brightest frames
// into frameOffsets slots 0 and 1, slotShiftX and slotShiftY; status
// HDR_ERR_MOTION when one exceeds 64 pixels either way; then the grid
// preparation, whose result it returns (HDR_ERR_NOMEM without blockMaps).
int32_t hdrPrepareStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]);

// The tone parameters from strength s, gammaBias g and curveStrength c, with
// e = 2 (s - 25) above 25 and 0 otherwise: the blend row widths (out[0]'s
// chroma row W for NV12 and NV21, W / 2 otherwise); a = e when the
// exposure gaps sum below 16 in magnitude, else s - 50, at least 0; the
// contrast curve of strength e + 5 (+20 with gridsReady); the strength curve
// of min(c + a, 100); the global curve with bias g - 5 above s = 25, else g;
// the base layer for out[0]'s size (RAW: over the work image); the detail
// gains of strength s. 0 or the first failure.
int32_t hdrToneParamStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[],
                          const PlanarImage out[]);

// The global curve over the whole domain with bias, gain 1.2 when
// shadowBoost is set, else 1.0. 0, or the curve's error.
int32_t hdrGlobalCurveStage(CvxMemHandle mem, HdrEngine* engine, int32_t bias);

// The chroma fusion, whose failure it returns; then the thumbnails of the
// call's frames and the work images are no longer needed and are destroyed.
int32_t hdrChromaStage(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]);

#endif  // MULTIEXPOSURE_PIPELINE_H_
