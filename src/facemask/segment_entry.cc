// segment_entry.cc: the replaceable segmentation entry of the per-face loop.
#include <atomic>

#include "facemask/segment.h"

namespace {

std::atomic<FmSegmentFn> g_segmentEntry{fmSegmentFace};

}  // namespace

// Relaxed: the entry changes only in tests, between calls.
FmSegmentFn fmGetSegmentEntry() { return g_segmentEntry.load(std::memory_order_relaxed); }

FmSegmentFn fmSetSegmentEntry(FmSegmentFn fn) {
  return g_segmentEntry.exchange(fn != nullptr ? fn : fmSegmentFace);
}
