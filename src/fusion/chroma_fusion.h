// chroma_fusion.h: chroma fusion at thumbnail size. The darkest frame's
// chroma copy is first rescaled to the fused luma; the U and V planes of
// the three frames are then fused by the Laplacian pyramid under the weight
// maps into the work image, and the six chroma offset grids receive, per
// frame role and plane, the change from that frame's thumbnail chroma to
// the fused chroma scaled by min(w, 128) / 128 for its ghost weight w.
//
// chromaGrids: [0] reference U, [1] darkest U, [2] brightest U, [3]
// reference V, [4] darkest V, [5] brightest V; W x H signed 16-bit values,
// W per row. Thumbnails, copies, weights and the work image share W, H and
// the pitch P of workImage; faceMask is read with its own pitch.
#ifndef FUSION_CHROMA_FUSION_H_
#define FUSION_CHROMA_FUSION_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// The offset of one grid: (w d) >> 7 (arithmetic) when w < 129, else d.
inline int32_t fusChromaOffset(int32_t w, int32_t d) { return w < 129 ? (w * d) >> 7 : d; }

// In chroma mode 4 a difference inside a face is shrunk toward 0 by 4
// (d - 4 for d >= 5, d + 4 for d <= -5, else 0) in proportion to the face
// mask m: ((256 - m) d + m shrink(d) + 128) >> 8.
int32_t fusFaceChromaOffset(int32_t m, int32_t d);

// The stage; frames is not read. 0; HDR_ERR_NOMEM with nothing changed when
// its 2048-byte scratch block cannot be had or an input is missing or does
// not share the work image's size and pitch; the pyramid fusion's code
// (HDR_ERR_NOMEM) when it fails, after the copies and the correction.
int32_t fusChromaFusion(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]);

#endif  // FUSION_CHROMA_FUSION_H_
