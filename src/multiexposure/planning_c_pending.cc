// planning_c_pending.cc: stand-ins for the luma offset maps, the grid
// refinement and the chroma fusion until they are built: each succeeds and
// changes nothing, so the blend runs on what the tone-curve stage left.
#include "multiexposure/planning_c.h"

int32_t tmLumaMapStage(CvxMemHandle, HdrEngine*, PlanarImage*[3], void*) { return HDR_OK; }

int32_t fusRefineGrids(CvxMemHandle, HdrEngine*) { return HDR_OK; }

int32_t fusChromaFusion(CvxMemHandle, HdrEngine*, const PlanarImage[]) { return HDR_OK; }
