// planning_c.h: the last three planning stages: the luma offset maps, the
// grid refinement and the chroma fusion. The pipeline calls them through its
// stage table.
#ifndef MULTIEXPOSURE_PLANNING_C_H_
#define MULTIEXPOSURE_PLANNING_C_H_

#include <stdint.h>

#include "engine/engine.h"
#include "image/image.h"
#include "platform/corvex.h"

// The luma offset maps from the tone-mapped work image. 0 or HDR_ERR_NOMEM.
int32_t tmLumaMapStage(CvxMemHandle mem, HdrEngine* engine, PlanarImage* thumbs[3], void* unused);

// The grid refinement, or the single-frame fallback. 0 or an error.
int32_t fusRefineGrids(CvxMemHandle mem, HdrEngine* engine);

// The chroma fusion and the six chroma offset maps. 0 or HDR_ERR_NOMEM.
int32_t fusChromaFusion(CvxMemHandle mem, HdrEngine* engine, const PlanarImage frames[]);

#endif  // MULTIEXPOSURE_PLANNING_C_H_
