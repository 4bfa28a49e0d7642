// maxflow_reference.h: an independent maximum flow for checking graph cuts:
// Edmonds-Karp (shortest augmenting paths by breadth-first search) on a
// dense capacity matrix.
#ifndef TESTS_SUPPORT_MAXFLOW_REFERENCE_H_
#define TESTS_SUPPORT_MAXFLOW_REFERENCE_H_

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

namespace vtrtest {

// Maximum flow from node 0 (source) to node 1 (sink); cap[u][v] is the
// capacity of u -> v.
inline int64_t EdmondsKarp(std::vector<std::vector<int64_t>> cap) {
  const size_t n = cap.size();
  int64_t flow = 0;
  for (;;) {
    std::vector<int> prev(n, -1);
    prev[0] = 0;
    std::deque<size_t> queue{0};
    while (!queue.empty() && prev[1] < 0) {
      const size_t u = queue.front();
      queue.pop_front();
      for (size_t v = 0; v < n; ++v) {
        if (prev[v] < 0 && cap[u][v] > 0) {
          prev[v] = int(u);
          queue.push_back(v);
        }
      }
    }
    if (prev[1] < 0) return flow;
    int64_t f = INT64_MAX;
    for (size_t v = 1; v != 0; v = size_t(prev[v])) f = std::min(f, cap[size_t(prev[v])][v]);
    for (size_t v = 1; v != 0; v = size_t(prev[v])) {
      cap[size_t(prev[v])][v] -= f;
      cap[v][size_t(prev[v])] += f;
    }
    flow += f;
  }
}

}  // namespace vtrtest

#endif  // TESTS_SUPPORT_MAXFLOW_REFERENCE_H_
