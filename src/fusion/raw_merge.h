// raw_merge.h: the merge of RAW frames over the whole image, the last step
// of a RAW call (no band blend and no crop follow).
#ifndef FUSION_RAW_MERGE_H_
#define FUSION_RAW_MERGE_H_

#include <stdint.h>

#include "engine/engine.h"
#include "platform/corvex.h"

// Merges the RAW frames into the reference frame. Not built yet: returns
// HDR_ERR_FORMAT and changes nothing.
int32_t fusMergeRaw(CvxMemHandle mem, HdrEngine* engine);

#endif  // FUSION_RAW_MERGE_H_
