// corvex_test.h: test hooks of the memory stand-in. They exist only in the
// static build that the tests link (CVX_TEST_HOOKS), never in a shipped
// library.
#ifndef PLATFORM_CORVEX_TEST_H_
#define PLATFORM_CORVEX_TEST_H_

#include <stdint.h>

#include "platform/corvex.h"

#ifdef __cplusplus
extern "C" {
#endif

// Live blocks of a manager, or of the heap path for a null handle.
int64_t CvxTestLiveBlocks(CvxMemHandle mgr);
// Makes the n-th allocation from now fail (1: the next one), on any manager
// or the heap; 0 disarms. Fires once.
void CvxTestFailNthAlloc(int64_t n);
// Allocations attempted since the process started, failed ones included.
int64_t CvxTestAllocCount(void);
// Makes the n-th allocation from now that mgr serves fail (1: the next one),
// counting only that manager's requests (a null mgr: the heap path's), so a
// sweep stays exact while other threads allocate from other managers; 0
// disarms. Fires once; independent of CvxTestFailNthAlloc.
void CvxTestFailNthAllocIn(CvxMemHandle mgr, int64_t n);
// Allocations attempted from mgr (null: the heap path) since it was made,
// failed ones included.
int64_t CvxTestAllocCountIn(CvxMemHandle mgr);
// Makes the n-th manager creation from now fail (1: the next one); 0
// disarms. Fires once.
void CvxTestFailNthMgrCreate(int64_t n);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_CORVEX_TEST_H_
