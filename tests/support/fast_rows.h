// fast_rows.h: runs a call with the fast row kernels switched off, for
// equality tests of plane functions against their reference loops.
#ifndef TESTS_SUPPORT_FAST_ROWS_H_
#define TESTS_SUPPORT_FAST_ROWS_H_

#include "image/image_row.h"

namespace vtrtest {

// Switches the fast row kernels off for its lifetime.
class PlainRows {
 public:
  PlainRows() { imgSetFastRows(false); }
  ~PlainRows() { imgSetFastRows(true); }
  PlainRows(const PlainRows&) = delete;
  PlainRows& operator=(const PlainRows&) = delete;
};

// The name of the SIMD kernels of this build, or null when it has none.
inline const char* RowSimdName() {
#if defined(IMG_ROW_NEON)
  return "NEON";
#elif defined(IMG_ROW_SSE2)
  return "SSE2";
#else
  return nullptr;
#endif
}

}  // namespace vtrtest

#endif  // TESTS_SUPPORT_FAST_ROWS_H_
