// cascade.h: the face detector's boosted cascades in their loaded form.
//
// A cascade classifies a 20 x 20 window through stages; each stage sums the
// outputs of its weak classifiers (a 48-bin look-up table indexed by the
// normalised feature response) and compares the sum with its threshold.
// Kind A (verification) uses rectangle features on the patch integral, kind
// B (search) granule features on the level planes. A child cascade (views 2
// and 4) is the mirror of its parent (views 1 and 3) and shares the parent's
// constant data.
//
// Data layout, little-endian, each cascade zero-padded to a multiple of 8:
//   header: u32 identifier, u32 stage count, u32 window width, u32 height.
//   kind-A stage: i32 N, i32 K1..K11 (features per kind), i32 threshold, the
//     N records grouped by kind (16 bytes: R1, R2 as x, y, w, h bytes, i32 c,
//     i32 d; kind 5: 20 bytes with R3), then 96-byte tables (48 i16): those
//     of kinds 1 and 5, then (standalone only) kinds 2, 3, 4, 6 to 11.
//   kind-B stage: u32 N, i32 threshold, u32 G1..G4 (features with 1 to 4
//     granule pairs), S = G1 + 2 G2 + 3 G3 + 4 G4 u32 words of two u16 codes
//     (low half first), then (standalone only) N x {i32 offset, i32 scale}
//     and N tables of 96 bytes.
#ifndef FACEDETECT_CASCADE_H_
#define FACEDETECT_CASCADE_H_

#include <stdint.h>
#include <string.h>

#include "facedetect/cascade_geometry.h"
#include "facedetect/fd_image.h"
#include "platform/corvex.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "cascade data and tables are read in place as little-endian values");

constexpr int32_t FD_TABLE_BINS = 48;
constexpr int32_t FD_TABLE_BYTES = 2 * FD_TABLE_BINS;
constexpr int32_t FD_HEADER_BYTES = 16;
constexpr int32_t FD_STAGE_A_HEADER = 52;
constexpr int32_t FD_STAGE_B_HEADER = 24;
// The loader keeps a kind-A feature's table offset as this minus its c.
constexpr int32_t FD_TABLE_OFFSET_BASE = 8192;

// Unaligned little-endian reads of cascade data.
inline uint32_t fdReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline int32_t fdReadI32(const uint8_t* p) { return int32_t(fdReadU32(p)); }
// Entry bin of a 48-entry table.
inline int32_t fdTableEntry(const uint8_t* table, int32_t bin) {
  int16_t v;
  memcpy(&v, table + 2 * bin, 2);
  return v;
}

// A loaded kind-A stage. Features are in kind order 1 to 11.
struct FdStageA {
  int32_t threshold;
  int32_t count;                 // N
  int32_t kindCounts[FD_KINDS];  // K1..K11
  const FdRectU8* rects;         // three per feature
  const int32_t* params;         // two per feature: 8192 - c, d
  const uint8_t* ownTables;      // kinds 1 and 5, in the data
  const uint8_t* otherTables;    // kinds 2 to 4 and 6 to 11; the parent's for a child
  int32_t wordCount;             // D: prepared words per rotation and scale
  int32_t* words[FD_ROTATIONS][FD_MODEL_SCALES];
};

// A loaded kind-B stage. Features are in order of their pair counts.
struct FdStageB {
  int32_t threshold;
  int32_t count;           // N
  uint32_t pairCounts[4];  // G1..G4
  int32_t codeWords;       // S
  const uint8_t* codes;    // S words in the data
  const uint8_t* params;   // N x {i32 offset, i32 scale}; the parent's for a child
  const uint8_t* tables;   // N tables; the parent's for a child
  int32_t* samples[FD_ROTATIONS];  // 2 S sample offsets per rotation, in code order
};

// A loaded cascade of either kind.
struct FdModel {
  int32_t stageCount;
  int32_t scaleCount;
  int32_t windowWidth;
  int32_t windowHeight;
  // Area of the normalisation square at scale index j (scale 1.2^(n-1-j)):
  // 1369, 961, 676, 484, 324 for the 20-pixel windows.
  int32_t* areas;
  FdStageA* stagesA;  // kind A, else null
  FdStageB* stagesB;  // kind B, else null
  // Blocks the stages point into, freed with the model.
  FdRectU8* rectBlock;  // kind A: three rectangles per feature
  int32_t* paramBlock;  // kind A: offset and scale per feature
  int32_t* wordBlock;   // kind A: prepared words; kind B: sample offsets
  // Headers of the work images, recorded by the preparation.
  FdMat patchIntegral;
  FdMat integralSq;
  FdMat integral;
  FdMat planes[4];  // kind B only
  // Element offsets of the normalisation square's corners (top-left,
  // top-right, bottom-left, bottom-right), set by the window set-ups: into
  // patchIntegral (kind A) or integral (kind B), and into integralSq.
  int32_t corners[4];
  int32_t cornersSq[4];
};

// Bytes of one stage, from its header; child stages carry only their own
// tables (kind A: kinds 1 and 5; kind B: none).
uint32_t fdStageBytesA(const uint8_t* stage, bool child);
uint32_t fdStageBytesB(const uint8_t* stage, bool child);
// Bytes of a whole cascade before its padding.
uint32_t fdCascadeBytesA(const uint8_t* data, bool child);
uint32_t fdCascadeBytesB(const uint8_t* data, bool child);

// Loads a cascade for `scales` window scales (1 to FD_MODEL_SCALES; the
// detector passes 5) from its data, as a child of parent when one is given
// (the parent must outlive the child). The model refers into the data, which
// must stay. Null, with nothing left allocated, when memory runs out or the
// scale count is out of range. The data is trusted: run the validator on it.
FdModel* fdLoadCascadeA(CvxMemHandle mem, const FdModel* parent, const uint8_t* data,
                        int32_t scales);
FdModel* fdLoadCascadeB(CvxMemHandle mem, const FdModel* parent, const uint8_t* data,
                        int32_t scales);

// Frees a model and clears *pp, except blocks whose address lies within
// [base, base + size] (a null base frees everything). Null-safe, also for a
// model without stages.
void fdFreeCascadeA(FdModel** pp, CvxMemHandle mem, int32_t size, const void* base);
void fdFreeCascadeB(FdModel** pp, CvxMemHandle mem, int32_t size, const void* base);

// Fills the kind-A words of every stage, rotation and scale for the patch
// integral's pitch, and records the three image headers.
void fdPrepareCascadeA(FdModel* model, FdImage* patchIntegral, FdImage* integralSq,
                       FdImage* integral);
// Fills the kind-B sample offsets of every stage and rotation for the level
// planes (one pitch, back to back), and records the three image headers and
// the four plane headers. flag is not read.
void fdPrepareCascadeB(FdModel* model, FdImage* patchIntegral, FdImage* integralSq,
                       FdImage* integral, FdImage* planes[4], int32_t flag);

// Table of feature i (kind order) of a kind-A stage.
const uint8_t* fdStageTableA(const FdStageA* stage, int32_t i);

#endif  // FACEDETECT_CASCADE_H_
