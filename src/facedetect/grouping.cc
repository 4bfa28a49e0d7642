// grouping.cc: candidate grouping. Not built yet: every hit stays a
// candidate and nothing is confirmed.
#include "facedetect/grouping.h"

void fdGroupCandidates(CvxMemHandle mem, FdSeq* cands, FdSeq* confirmed, int32_t* group,
                       FdSeq** others) {
  (void)mem;
  (void)cands;
  (void)confirmed;
  (void)group;
  (void)others;
}
