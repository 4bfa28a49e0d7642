// failing_starter.h: a band-thread starter for the guided filters that lets
// a set number of threads start and then fails.
#ifndef TESTS_IMAGE_FAILING_STARTER_H_
#define TESTS_IMAGE_FAILING_STARTER_H_

#include <atomic>

#include "image/filter_guided.h"

namespace vtrtest {

inline std::atomic<int> gThreadStartsLeft{0};

inline ThreadHandle FailingStarter(ThreadFn start, void* arg) {
  if (gThreadStartsLeft.fetch_sub(1) <= 0) return 0;
  return thrCreate(start, arg);
}

// Installs the failing starter for the scope: starts threads succeed, later
// ones fail.
class FailThreadStartsAfter {
 public:
  explicit FailThreadStartsAfter(int starts) {
    gThreadStartsLeft = starts;
    fltGuidedThreadStarter = FailingStarter;
  }
  ~FailThreadStartsAfter() { fltGuidedThreadStarter = thrCreate; }
  FailThreadStartsAfter(const FailThreadStartsAfter&) = delete;
  FailThreadStartsAfter& operator=(const FailThreadStartsAfter&) = delete;
};

}  // namespace vtrtest

#endif  // TESTS_IMAGE_FAILING_STARTER_H_
