// base_layer.h: the log-domain base layer. Every work-image pixel gets a
// signed 16-bit tone index: its detail L' - B against an edge-preserving
// pyramid base B, normalised by the smoothed local contrast, minus L', the
// log luminance shifted toward middle grey. Bright pixels get negative
// indices, dark ones positive, and texture adds to either; the detail-gain
// table (detail_gain.h) turns them into gains.
//
// Maps are 16-bit planes of width x height with rows packed (pitch = width),
// values signed. Every "16-bit result" saturates to -32768..32767 instead of
// wrapping. Right shifts of signed values are arithmetic, divisions
// truncate toward zero.
#ifndef FUSION_BASE_LAYER_H_
#define FUSION_BASE_LAYER_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// Entries of the filter's tables, which share one buffer of kTmTableWords
// i32 (256 KB), built in this order: log, square root, reciprocal.
constexpr int32_t kTmLogEntries = 16384;
constexpr int32_t kTmSqrtEntries = 65536;
constexpr int32_t kTmRecipEntries = 6000;  // entries 1..5999 are used
constexpr int32_t kTmTableWords = 65536;

// The base-detail filter. map holds linear luminance 0..16383 on entry (a
// value outside reads the nearest table entry) and the shifted log
// luminance L' on return; out receives width x height tone indices. reserved
// is not read. Its tables and work planes come from mem and are freed before
// it returns. 0; HDR_ERR_PARAM for a null plane or a side below 1;
// HDR_ERR_NOMEM when a buffer cannot be had (out untouched).
int32_t tmBaseDetailFilter(CvxMemHandle mem, void* reserved, int16_t* map, int32_t width,
                           int32_t height, uint16_t* out);

// baseLayer of the work image for frames of W x H: a map of (W / 16) x 16 / 8
// by (H / 16) x 16 / 8 samples (the work image's size) holding linearLut8 of
// the work image's luma, filtered into a new zeroed output that replaces
// (and frees) the previous baseLayer; sets baseLayerWidth and
// baseLayerHeight. 0; HDR_ERR_PARAM when that size is empty or exceeds the
// work image; HDR_ERR_NOMEM when the work image or the table is missing or a
// buffer cannot be had (baseLayer keeps its value).
int32_t tmBaseLayer(CvxMemHandle mem, HdrEngine* e, int32_t W, int32_t H);

// The same for RAW frames over the whole work image, whose luma is a 10-bit
// value split over planes 0 (high bits) and 1 (low byte): the map holds
// linearLut10 of it plus 2. The size words are left as they are.
int32_t tmBaseLayerRaw(CvxMemHandle mem, HdrEngine* e);

// ---- Routines of the filter ----

// A 16-bit result of the filter: saturated to -32768..32767.
inline int16_t tmSat16(int64_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Log table: entry v = trunc(1024 ln(v + 30)), v = 0..16383 (3482..9938).
void tmBuildLogTable(int32_t table[kTmLogEntries]);
// Square-root table: entry v = trunc(sqrt(1024 v)), v = 0..65535.
void tmBuildSqrtTable(int32_t table[kTmSqrtEntries]);
// Reciprocal table: entry x = 524288 / x for x = 1..5999; entry 0 is 0.
void tmBuildRecipTable(int32_t table[kTmRecipEntries]);

// Integer mean of a plane: each row's sum divided by width, these summed
// and divided by height (64-bit sums).
int32_t tmMeanRows(const int16_t* plane, int32_t width, int32_t height);

// map[i] = logTable[map[i]] (low 16 bits; the index clamped to the table);
// returns tmMeanRows of the result.
int32_t tmLogMap(int16_t* map, int32_t width, int32_t height, const int32_t* logTable);

// map[i] -= value (a 16-bit result).
void tmShiftMap(int16_t* map, int32_t width, int32_t height, int32_t value);

// Edge-preserving smoothing of src into dst (both width x height, dst may be
// src). With G = tmMeanRows(src): levels of half the size are reduced while
// both sides exceed 1; the coarsest level is renormalised to
// trunc(0.5 + v G / mean); then, for k = 0, 1, ... from the coarsest level
// down, with a = 0.9 x 0.65^k, each level is expanded into the next finer
// one in place with weights 1 - a (coarse) and a G / mean of the finer level
// (a level mean of 0 gives the ratio 1), the last into dst from src with
// weights 1 - a and a. Levels and the six line buffers come from scratch
// (cap entries, used as a stack); when it runs short, or no level can be
// made, dst is left as it was.
void tmPyramidSmooth(const int16_t* src, int16_t* dst, int32_t width, int32_t height,
                     int16_t* scratch, int64_t cap);

// One level: dst (sw >> 1 by sh >> 1, both at least 1) = off + the 2 x 2
// sums >> 2, where off is 0 for an even source and otherwise keeps the sum of
// the level near that of the source (see the code); returns the level's mean.
double tmDownsampleMean(const int16_t* src, int32_t sw, int32_t sh, int16_t* dst);

// Expands the coarse level (cw x ch) to fw x fh with the kernel
// (25, 9, -1, -1) / 32 after a [1 2 1] smoothing per axis and writes
// (WF fine + WE E) >> 8 into out (may be fine), WE = trunc(0.5 + 256 wc),
// WF = trunc(0.5 + 256 wf). Columns from 2 cw on repeat their left
// neighbour. lines holds 6 x (cw + 4) entries.
void tmExpandBlend(const int16_t* coarse, int32_t cw, int32_t ch, const int16_t* fine, int32_t fw,
                   int32_t fh, int16_t* out, double wc, double wf, int16_t* lines);

// s[i] = sqrtTable[max(v[i], 0) + 64] (low 16 bits; s may be v), i.e.
// trunc(32 sqrt(v + 64)); returns tmMeanRows of s.
int32_t tmSqrtMap(const int16_t* v, int16_t* s, int32_t width, int32_t height,
                  const int32_t* sqrtTable);

// out[i] = ((recip[s] x ((F x (L' - B)) >> 4)) >> 15) - L', in 64 bits and
// saturated to 16 bits (s clamped to 1..5999), for count samples.
void tmNormaliseDetail(const int16_t* shifted, const int16_t* base, const int16_t* s, int32_t f,
                       const int32_t* recip, int64_t count, uint16_t* out);

#endif  // FUSION_BASE_LAYER_H_
