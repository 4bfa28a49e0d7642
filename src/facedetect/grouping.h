// grouping.h: window hits of one orientation group turned into grouped boxes.
#ifndef FACEDETECT_GROUPING_H_
#define FACEDETECT_GROUPING_H_

#include <stdint.h>

#include "facedetect/sequence.h"
#include "platform/corvex.h"

// Clusters the hits of group *group in cands and pushes every cluster of
// two or more into confirmed; single hits and the hits of other groups stay
// in cands, the latter also in *others.
void fdGroupCandidates(CvxMemHandle mem, FdSeq* cands, FdSeq* confirmed, int32_t* group,
                       FdSeq** others);

#endif  // FACEDETECT_GROUPING_H_
