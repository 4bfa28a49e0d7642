// detail_gain.h: the detail-gain table. It maps every signed 16-bit tone
// index d of the base layer (base_layer.h) to a gain in units of base
// (1024 = unity in every use), along g = e^(x tanh(d k)): above base for
// positive indices, below for negative ones. The table has 65536 entries
// indexed by d taken as an unsigned 16-bit number.
#ifndef FUSION_DETAIL_GAIN_H_
#define FUSION_DETAIL_GAIN_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// With x = max(strength, 0) x 1.33 x 0.02 (double, in this order): every
// entry base when x is 0; otherwise entry 0 = base and, for d = 1..32767,
// g = exp(x tanh(d k)), k = 1 / (1024 (x + 0.0625)^0.25), entry d =
// min(trunc(0.5 + base g), 65535) and entry -d the low 16 bits of
// trunc(0.5 + base / g), until entry d - 1 has reached the cap
// min(trunc(e^x base), 65535); later pairs repeat the last computed pair.
// Entry -32768 repeats entry -32767. Nothing happens for a null table.
void tmBuildDetailGainLut(uint16_t* table, int32_t strength, int32_t base);

// detailGainLut with base 1024. 0, or HDR_ERR_NOMEM when the engine or its
// table is missing (nothing is written).
int32_t tmDetailGainLutMain(CvxMemHandle mem, HdrEngine* e, int32_t strength);

// The same operation, as the RAW path of the tone parameters calls it.
int32_t tmDetailGainLutRaw(CvxMemHandle mem, HdrEngine* e, int32_t strength);

#endif  // FUSION_DETAIL_GAIN_H_
