// fm_test.h: helpers of the face mask engine's tests: rectangle comparison
// and caller-owned images of the engine's codes in plain buffers.
#ifndef TESTS_FACEMASK_FM_TEST_H_
#define TESTS_FACEMASK_FM_TEST_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "vantrel_hdr.h"

inline bool operator==(const FaceRect& a, const FaceRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const FaceRect& r) {
  return os << "(" << r.left << ", " << r.top << ")-(" << r.right << ", " << r.bottom << ")";
}

#endif  // TESTS_FACEMASK_FM_TEST_H_
