// raw_merge_pending.cc: stands in for the RAW merge until it is built.
#include "fusion/raw_merge.h"
#include "vantrel_hdr.h"

int32_t fusMergeRaw(CvxMemHandle, HdrEngine*) { return HDR_ERR_FORMAT; }
