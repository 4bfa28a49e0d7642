// failing_starter.h: band-thread starters for the guided filters that fail
// every start after a set number, or one start alone.
#ifndef TESTS_IMAGE_FAILING_STARTER_H_
#define TESTS_IMAGE_FAILING_STARTER_H_

#include <atomic>

#include "image/filter_guided.h"

namespace vtrtest {

inline std::atomic<int> gThreadStartsLeft{0};
inline std::atomic<bool> gFailOnlyOne{false};

// Fails the start that finds no starts left; with gFailOnlyOne only that one,
// so the starts after it succeed again.
inline ThreadHandle FailingStarter(ThreadFn start, void* arg) {
  const int left = gThreadStartsLeft.fetch_sub(1);
  if (left == 0 || (left < 0 && !gFailOnlyOne)) return 0;
  return thrCreate(start, arg);
}

// Installs the failing starter for the scope: `starts` threads start, then
// every later start fails (onlyOne: only the next start fails).
class FailThreadStartsAfter {
 public:
  explicit FailThreadStartsAfter(int starts, bool onlyOne = false) {
    gThreadStartsLeft = starts;
    gFailOnlyOne = onlyOne;
    fltGuidedThreadStarter = FailingStarter;
  }
  ~FailThreadStartsAfter() { fltGuidedThreadStarter = thrCreate; }
  FailThreadStartsAfter(const FailThreadStartsAfter&) = delete;
  FailThreadStartsAfter& operator=(const FailThreadStartsAfter&) = delete;
};

}  // namespace vtrtest

#endif  // TESTS_IMAGE_FAILING_STARTER_H_
