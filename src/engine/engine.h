// engine.h: the main engine's context HdrEngine, the parameter block of one
// call, and the engine's creation, destruction and setters.
//
// Every stage of a VTR_HDR_Process call reads and writes fields of HdrEngine
// and hands its results to later stages only through them. The fields are
// grouped by the subsystem whose code writes them; a module adds its own
// fields at the end of its own group. The context is one zeroed block from
// the handle's memory manager, so every field starts as 0 or null.
#ifndef ENGINE_ENGINE_H_
#define ENGINE_ENGINE_H_

#include <stdint.h>

#include "facedetect/face_result.h"
#include "image/image.h"
#include "platform/corvex.h"
#include "vantrel_hdr.h"

struct AltEngine;
struct FeatureTracker;

// The seven words handed to an engine by VTR_HDR_Process: the caller's three
// tuning words, then four words chosen by the most recent initialisation mode.
struct HdrParams {
  int32_t strength;
  int32_t gammaBias;
  int32_t curveStrength;
  int32_t modeWords[4];
};

// Byte sizes of the engine's tone-curve buffers.
constexpr int32_t kHdrOutputCurveBytes = 8448;  // u8[4096] plus composition scratch
constexpr int32_t kHdrOutputCurveScratch = 4352;  // offset of that scratch
constexpr int32_t kHdrCurveBufferBytes = 8192;
constexpr int32_t kHdrCurveEntries = 4096;  // the 12-bit linear domain
constexpr int32_t kHdrDetailGainEntries = 65536;
constexpr int32_t kHdrMatchLutBytes = 256;
constexpr int32_t kHdrLevelCurveEntries = 256;

// Bands of the final blend, entries of each blend table (12032 bytes), and
// how many pixels every band row buffer is wider than the frame.
constexpr int32_t HDR_BANDS = 8;
constexpr int32_t HDR_BLEND_LUT_ENTRIES = 6016;
constexpr int32_t HDR_BAND_ROW_MARGIN = 64;

// The row buffers of one band thread of the final blend. Every row is
// indexed by the column counted from blendRect's left edge and is at least
// 64 pixels wider than the frame, so that work in groups of four may run up
// to three columns past the end of its range.
struct FusBandBuffers {
  // Made by the blend preparation.
  int32_t* spanBlock;     // one block holding the four span arrays below
  int32_t* spanList[2];   // darkest, brightest: (bw >> 3) + 3 entries each
  int32_t spanCount[2];
  int32_t* mergedSpans;   // twice a span list
  int32_t* spanStates;    // twice a span list
  uint16_t* coarseRows;   // four rows of bandWidth + 64 entries
  int16_t* fetchRows;     // 32 bytes a group of four pixels: darkest, then brightest
  uint16_t* refWeightRow;
  uint16_t* darkWeightRow;
  uint16_t* brightWeightRow;
  uint16_t* maskRow;
  uint16_t* kernelScratch;  // coarse-mode gains, 1024 = 1.0
  uint16_t* refLumaRow;
  // Made by the grid finalisation: one zeroed block carved into the rows.
  uint8_t* rowBlock;
  uint16_t* offsetRows[3];   // reference, darkest, brightest
  uint16_t* chromaRows0[3];  // U offsets
  uint16_t* chromaRows1[3];  // V offsets
  int16_t* darkGainRow;
  int32_t* darkBiasRow;
};

struct HdrEngine {
  // ==== Engine interface: context and lifecycle (engine.cc) ====
  // Fixed tables of the library, attached at creation and never written.
  const uint16_t* linearLut8;   // 256: 8-bit code to 12-bit linear
  const uint16_t* linearLut10;  // 1024: 10-bit code to 12-bit linear
  const uint16_t* toneLut12;    // 4096: 12-bit code to 12-bit linear
  const uint8_t* outputLut12;   // 4096: 12-bit linear to 8-bit code
  const uint8_t* bitCountLut;   // 256: set bits of each byte
  const uint16_t* fallLut;      // 256: weights falling from 256 to 35
  // Tables made at creation from the memory manager, kept for life.
  uint16_t* levelCurves[2];   // one block of 2 x 256 u16, [1] = [0] + 256, zeroed
  uint16_t* unityLut;         // 256 entries, all 256
  uint32_t* reciprocalLut;    // kHdrReciprocalEntries: 32768 / i, entry 0 = 0
  uint16_t* detailGainLut;    // 65536 entries, zeroed; filled by the detail-gain table
  uint8_t* matchLutToRef[2];    // 256 bytes per non-reference slot (registration fills)
  uint8_t* matchLutFromRef[2];  // 256 bytes per non-reference slot
  // Identity and switches kept for the engine's life.
  uint32_t mode;        // the initialisation mode that created the engine
  int32_t level;        // ghost-detection level 0..10 (hdrSetLevel)
  uint16_t chromaMode;  // hdrSetChromaMode
  uint16_t sceneMode;   // 0; reset after every call
  AltEngine* altEngine;  // mode 256 only: the alternative engine
  int32_t ready;         // 1 once creation has completed

  // ==== Engine interface: engine entry (one call's hand-off) ====
  // The call's parameter words after the entry's range corrections; kept.
  int32_t strength;
  int32_t gammaBias;
  int32_t curveStrength;
  int32_t modeWords[4];
  FaceDetectResult* faces;  // the call's faces at thumbnail scale (not owned)
  int32_t rawMode;          // 1 when the frames are Bayer RAW
  PlanarImage nv21Copies[3];  // NV21 work copies of packed 4:2:2 frames (heap)
  PlanarImage nv21Out[3];     // their twin records, the pipeline's output set

  // ==== Engine interface: frame preparation, statistics and roles ====
  int32_t frameCount;
  int32_t frameWidth;   // frame 0's width, height and luma pitch
  int32_t frameHeight;
  int32_t framePitch;
  int32_t blockWidth;   // 32
  int32_t blockHeight;  // 32
  int32_t blockCols;    // ceil(width / 32)
  int32_t blockRows;    // ceil(height / 32)
  int32_t blockColsPadded;  // blockCols + 2
  int32_t blockRowsPadded;  // blockRows + 2
  int32_t gridCols;     // the 256-pixel displacement grid
  int32_t gridRows;
  int32_t sampleBits;   // 10
  int32_t gridCell;     // 256
  int32_t gridHalfCell;      // 128
  int32_t gridHalfCellMask;  // 127
  int32_t gridShift;    // 8
  int32_t gridConst12;  // 12, 16 and 8: further grid constants of frame preparation
  int32_t gridConst16;
  int32_t gridConst8;
  int32_t frameOffsets[3][2];  // per frame x, y offset to the reference
  int32_t processRect[4];      // x, y, width, height
  uint16_t* frameCurves[3];    // per frame a 4096-entry 12-bit curve
  uint16_t* blockMaps;         // twelve planes of blockColsPadded x blockRowsPadded
  uint16_t* blockDarkPadded;   // pointers into blockMaps
  uint16_t* blockRefPadded;
  uint16_t* blockRefCopy;
  uint16_t* blockRefU;
  uint16_t* blockRefV;
  uint16_t* blockDarkU;
  uint16_t* blockDarkV;
  uint32_t* histograms[3][3];  // per frame one block of three 256-bin tables
  int32_t darkIndex;
  int32_t brightIndex;
  int32_t refIndex;
  void* roleWorkBuffers[2];    // the two work buffers of the role assignment
  double exposureRatio[3];
  int32_t exposureRatioQ10[3];  // 0.5 + ratio x 1024, truncated
  PlanarImage* thumbCopies[3];  // YUV444P thumbnails (matched, warped copies)
  PlanarImage* thumbnails[3];   // YUV444P thumbnails at 1/8 size
  PlanarImage* workImage;       // YUV444P at thumbnail size
  PlanarImage* workImage16;     // GRAY16 at thumbnail size
  PlanarImage* workFrames;      // the frames the pipeline works on
  int32_t slotShiftX[2];        // offsets of the darkest and brightest frame
  int32_t slotShiftY[2];
  PlanarImage* rawImages[4];    // two PACKED48 and two GRAY8 at frame size
  int32_t rawStats[3][3];

  // ==== Engine interface: pipeline driver and face stage ====
  int32_t progress;  // percent reported so far
  int32_t status;    // HDR_ERR_MOTION or HDR_ERR_ALIGN, else 0
  int32_t blendRowWidth;     // frame 0's width
  int32_t blendChromaWidth;  // bytes of a chroma row in the blend's line buffers
  int32_t faceCount;
  PlanarImage* faceMask;      // GRAY8 at thumbnail size
  int32_t faceOnReference;
  PlanarImage* faceRectMask;  // GRAY8 at thumbnail size
  int32_t faceLuma;
  int32_t bypass;

  // ==== Alignment: registration ====
  int32_t* dispGridX[3];  // DisplacementGrid planes of the non-reference frames
  int32_t* dispGridY[3];
  FeatureTracker* tracker;
  PlanarImage* regWorkImage;
  int32_t refPointCount;
  float* regRefX;  // one block of four f32[128] arrays
  float* regRefY;
  float* regFrameX;
  float* regFrameY;
  ImgRect validRects[3];
  int32_t regFailed[3];
  float* pointsX[3];
  float* pointsY[3];
  int32_t* pointFlags[3];
  int32_t darkMatchLevel;
  int32_t cropRect[4];  // held as top, left, bottom, right
  int32_t dispCols;     // node columns of the displacement grids (ceil(W / 256) + 2)
  int32_t dispRows;     // node rows of the displacement grids (ceil(H / 256) + 2)
  uint8_t* regScratch[5];  // the registration setup's 512-byte scratch buffers

  // ==== Alignment: ghost detection ====
  uint16_t* ghostGrid0;  // the ghost cell block; grids 1 and 2 point into it
  uint16_t* ghostGrid1;
  uint16_t* ghostGrid2;
  uint8_t* ghostDarkDiff;    // ghost difference maps
  uint8_t* ghostBrightDiff;
  int32_t ghostBrightRefCells;
  int32_t ghostShare;
  int32_t ghostDarkBlack;
  uint8_t* ghostCellsDark;
  uint8_t* ghostCellsDarkSure;
  uint8_t* ghostCellsBright;
  uint8_t* ghostCellsBrightSure;
  int32_t excludedFrames;  // bit set of frames left out of the blend
  uint8_t* ghostMaskDark;
  uint8_t* ghostMaskDarkSure;
  uint8_t* ghostMaskBrightSure;
  uint8_t* ghostMaskAny;
  int32_t ghostDarkSurePresent;
  uint8_t* ghostDensityDarkSure;
  uint8_t* ghostDensityBrightSure;
  uint8_t* ghostDensityAny;
  uint16_t* ghostWeightRef;  // 16-bit planes at thumbnail size, 0..256
  uint16_t* ghostWeightDark;
  uint16_t* ghostWeightBright;
  uint8_t* ghostSaturated;
  uint8_t* brightSpotMask;
  int32_t brightSpotCount;
  PlanarImage* ghostDarkSmooth;  // GRAY8 3 x 3 means of the matched copies, only
  PlanarImage* ghostBrightSmooth;  // while the difference maps are made

  // ==== Fusion planning and tone mapping ====
  // Tone curves; the buffers are made at creation and kept for life.
  uint16_t* globalCurve;    // u16[4096] in a kHdrCurveBufferBytes buffer
  uint8_t* strengthCurve8;  // u8[4096], first half of a kHdrCurveBufferBytes buffer
  uint8_t* outputCurve8;    // u8[4096] in a kHdrOutputCurveBytes buffer
  int32_t contrastKey;      // strength of the contrast curve now held
  int32_t strengthKey;      // strength of the strength curve now held
  int32_t contrastCurrent;  // 1 while both tables hold that contrast curve as built
  int32_t chromaDelta;      // 1
  // Exposure mapping, weights and grids.
  uint16_t* weightGrids[4];  // 32-pixel weight grids
  int32_t sampleDivisor;     // 64
  int32_t refBrightGapB;
  int32_t refBrightGapC;
  int32_t exclusionLevel;
  int32_t darkClipLevel;
  int32_t shadowLevel;
  int32_t blendShiftDelta;
  int32_t blendShift;
  int32_t shadowBoost;
  int32_t darkSceneClass;
  int32_t darkHighlightsOnly;
  uint16_t* baseLayer;         // signed tone index per work-image pixel, rows packed
  uint8_t* weightMaps[3];      // darkest, brightest, reference
  uint8_t* weightMapCopies[3];
  int32_t darkHighLevel;
  uint16_t* lumaOffsetGrids[3];  // one block; [0] is its start
  uint16_t* chromaGrids[6];      // two blocks; [0] and [3] are their starts
  uint16_t* darkOffsetSlope;
  int32_t* darkOffsetIntercept;
  int32_t gridsReady;
  uint8_t* weightTextureMap;  // texture codes of the weight-map stage, thumbnail size
  // Size of the working-size maps and grids (one node per 8 frame pixels,
  // without border: the thumbnail's width and height) and the pitch in
  // elements of the thumbnail-size weight maps.
  int32_t offsetGridWidth;
  int32_t offsetGridHeight;
  int32_t offsetGridPitch;
  int32_t baseLayerWidth;    // size of baseLayer (YUV calls)
  int32_t baseLayerHeight;
  // The grid refinement's fallback: its Bayer reduction's raw statistics
  // (black level 0 in, red and blue gains out).
  int32_t fallbackRawStats[3];

  // ==== Band rendering ====
  int32_t blendRect[4];     // x, y, width, height: {0, 0, W & ~7, H & ~1}
  uint16_t* blendLut;        // HDR_BLEND_LUT_ENTRIES: grid-mode tone table
  uint16_t* blendLutCoarse;  // HDR_BLEND_LUT_ENTRIES: coarse-mode maps, weights, normaliser
  int32_t* dispStepX[3];     // per displacement slot: node to right neighbour, or null
  int32_t* dispStepY[3];
  uint8_t* blendOut[3];      // planes of the frame that receives the result (not owned)
  uint32_t blendFormat;      // its pixel format
  int32_t bandWidth;         // frame width the band buffers were made for
  FusBandBuffers fusBandBuffers[HDR_BANDS];
  uint32_t attenuate;        // 1: coarse mode damps its block-map rows
};

// Makes an engine for the mode; *out holds the context from its allocation on
// (a failure after that leaves it partly built, for hdrDestroyEngine).
// 0, 4 when memory runs out, or the alternative engine's result (mode 256).
int32_t hdrCreateEngine(CvxMemHandle mem, uint32_t mode, HdrEngine** out);

// Frees the engine and everything it holds, also when creation stopped
// half-way. 0, 4 for a null engine, or the alternative engine's result.
int32_t hdrDestroyEngine(CvxMemHandle mem, HdrEngine* engine);

// Sets the ghost-detection level (0..10 for the main engine; in mode 256 the
// alternative engine's level word, unchecked). 0.
int32_t hdrSetLevel(CvxMemHandle mem, HdrEngine* engine, int32_t level);

// Sets the chroma mode. 0.
int32_t hdrSetChromaMode(CvxMemHandle mem, HdrEngine* engine, uint16_t mode);

#endif  // ENGINE_ENGINE_H_
