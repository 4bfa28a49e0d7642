// The public header compiled as C++: its declarations keep C linkage.
#include <vantrel_hdr.h>

static_assert(sizeof(PlanarImage) > 0, "the image record is complete");
extern "C" int32_t (*const vtrConsumerInit)(HdrHandle**, uint32_t) = VTR_HDR_Init;
