// Max-flow: hand graphs, random grid graphs against an independent
// Edmonds-Karp (the flow, and a labelling that is a minimum cut), the side
// of freed nodes, and the argument, size and memory failures.
#include "facemask/maxflow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "facemask/facemask.h"
#include "facemask/fm_test.h"
#include "support/maxflow_reference.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::TestPool;

struct Edge {
  int32_t i, j, cap, rev;
};

// A graph given by its terminal capacities per node and its edges.
struct Network {
  std::vector<int32_t> source, sink;
  std::vector<Edge> edges;

  int32_t nodes() const { return int32_t(source.size()); }

  // The same network as a dense matrix: 0 the source, 1 the sink, node i
  // at i + 2.
  std::vector<std::vector<int64_t>> Dense() const {
    const size_t n = size_t(nodes()) + 2;
    std::vector<std::vector<int64_t>> cap(n, std::vector<int64_t>(n, 0));
    for (int32_t i = 0; i < nodes(); ++i) {
      cap[0][size_t(i) + 2] += source[size_t(i)];
      cap[size_t(i) + 2][1] += sink[size_t(i)];
    }
    for (const Edge& e : edges) {
      cap[size_t(e.i) + 2][size_t(e.j) + 2] += e.cap;
      cap[size_t(e.j) + 2][size_t(e.i) + 2] += e.rev;
    }
    return cap;
  }

  // Capacity of the cut that puts the nodes with sink[i] set on the sink side.
  int64_t CutCapacity(const std::vector<bool>& onSink) const {
    int64_t c = 0;
    for (int32_t i = 0; i < nodes(); ++i) c += onSink[size_t(i)] ? source[size_t(i)] : sink[size_t(i)];
    for (const Edge& e : edges) {
      if (!onSink[size_t(e.i)] && onSink[size_t(e.j)]) c += e.cap;
      if (!onSink[size_t(e.j)] && onSink[size_t(e.i)]) c += e.rev;
    }
    return c;
  }
};

struct Solved {
  int32_t rc;
  int64_t flow;
  std::vector<bool> onSink;
};

Solved Solve(const Network& net) {
  TestPool pool{fmtest::kSmallPool};
  FlowGraph g;
  EXPECT_EQ(fmFlowCreate(pool.mem(), &g, net.nodes(), 2 * int32_t(net.edges.size()) + 1), FM_OK);
  for (int32_t i = 0; i < net.nodes(); ++i) EXPECT_EQ(fmFlowAddNode(&g), i);
  for (int32_t i = 0; i < net.nodes(); ++i) {
    EXPECT_EQ(fmFlowSetTlinks(&g, i, net.source[size_t(i)], net.sink[size_t(i)]), FM_OK);
  }
  for (const Edge& e : net.edges) EXPECT_EQ(fmFlowAddEdge(&g, e.i, e.j, e.cap, e.rev), FM_OK);
  Solved s{fmFlowMaxflow(pool.mem(), &g), g.flow, {}};
  for (int32_t i = 0; i < net.nodes(); ++i) s.onSink.push_back(fmFlowIsSink(&g, i));
  fmFlowFree(pool.mem(), &g);
  EXPECT_EQ(g.nodes, nullptr);
  EXPECT_EQ(pool.live(), 0);
  return s;
}

void ExpectMinimumCut(const Network& net, const char* what) {
  const int64_t reference = vtrtest::EdmondsKarp(net.Dense());
  const Solved s = Solve(net);
  ASSERT_EQ(s.rc, FM_OK) << what;
  EXPECT_EQ(s.flow, reference) << what;
  EXPECT_EQ(net.CutCapacity(s.onSink), reference) << what;
}

TEST(FmMaxflowTest, HandGraphs) {
  // Two nodes: the edge of 3 is the bottleneck.
  Network two{{5, 0}, {0, 7}, {{0, 1, 3, 0}}};
  ExpectMinimumCut(two, "two nodes");
  EXPECT_EQ(Solve(two).flow, 3);
  EXPECT_EQ(Solve(two).onSink, (std::vector<bool>{false, true}));
  // A diamond: 1 + 1 straight to the terminals, 2 across the middle edge.
  Network diamond{{3, 1}, {1, 3}, {{0, 1, 2, 2}}};
  ExpectMinimumCut(diamond, "diamond");
  EXPECT_EQ(Solve(diamond).flow, 4);
  // The textbook network s, v1..v4, t with maximum flow 23.
  Network textbook{{16, 13, 0, 0},
                   {0, 0, 20, 4},
                   {{0, 1, 10, 4}, {0, 2, 12, 0}, {1, 3, 14, 0}, {2, 1, 9, 0}, {3, 2, 7, 0}}};
  ExpectMinimumCut(textbook, "textbook");
  EXPECT_EQ(Solve(textbook).flow, 23);
  // A node with both terminals passes min(source, sink) straight through.
  Network both{{9}, {4}, {}};
  EXPECT_EQ(Solve(both).flow, 4);
  EXPECT_EQ(Solve(both).onSink, (std::vector<bool>{false}));
}

// Grids of up to 6 x 6 with random terminal and edge capacities, few
// distinct values so that many cuts tie.
TEST(FmMaxflowTest, RandomGridsGiveTheReferenceFlowAndAMinimumCut) {
  vtrtest::Rng rng(18);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t w = 1 + int32_t(rng.below(6)), h = 1 + int32_t(rng.below(6));
    const uint32_t top = 1 + rng.below(trial % 2 == 0 ? 4 : 60);
    Network net;
    for (int32_t i = 0; i < w * h; ++i) {
      const uint32_t kind = rng.below(4);
      net.source.push_back(kind == 0 || kind == 2 ? int32_t(1 + rng.below(3 * top)) : 0);
      net.sink.push_back(kind == 1 || kind == 2 ? int32_t(1 + rng.below(3 * top)) : 0);
    }
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = y * w + x;
        auto cap = [&]() { return int32_t(rng.below(top + 1)); };
        if (y + 1 < h) net.edges.push_back({v, v + w, cap(), cap()});
        if (x + 1 < w) net.edges.push_back({v, v + 1, cap(), cap()});
      }
    }
    ExpectMinimumCut(net, ("trial " + std::to_string(trial)).c_str());
  }
}

// A chain sink - middle - source with equal edges: the sink's growth takes
// the middle node into its tree first, the path from the source saturates
// the middle node's link to its parent, and no other parent can take it:
// it ends free with its sink bit still set, and reads as source side.
TEST(FmMaxflowTest, ANodeFreedFromTheSinkTreeIsOnTheSourceSide) {
  TestPool pool{fmtest::kSmallPool};
  FlowGraph g;
  ASSERT_EQ(fmFlowCreate(pool.mem(), &g, 3, 4), FM_OK);
  for (int32_t i = 0; i < 3; ++i) fmFlowAddNode(&g);
  fmFlowSetTlinks(&g, 0, 0, 1000);
  fmFlowSetTlinks(&g, 2, 1000, 0);
  fmFlowAddEdge(&g, 0, 1, 6, 6);
  fmFlowAddEdge(&g, 1, 2, 6, 6);
  ASSERT_EQ(fmFlowMaxflow(pool.mem(), &g), FM_OK);
  EXPECT_EQ(g.flow, 6);
  EXPECT_EQ(g.nodes[1].parent, FM_FLOW_FREE);
  EXPECT_EQ(g.nodes[1].flags & FM_FLOW_SINK_TREE, FM_FLOW_SINK_TREE);
  EXPECT_TRUE(fmFlowIsSink(&g, 0));
  EXPECT_FALSE(fmFlowIsSink(&g, 1));
  EXPECT_FALSE(fmFlowIsSink(&g, 2));
  fmFlowFree(pool.mem(), &g);
}

TEST(FmMaxflowTest, LinkListsTakeNewLinksAtTheirFront) {
  TestPool pool{fmtest::kSmallPool};
  FlowGraph g;
  ASSERT_EQ(fmFlowCreate(pool.mem(), &g, 3, 5), FM_OK);
  for (int32_t i = 0; i < 3; ++i) fmFlowAddNode(&g);
  ASSERT_EQ(fmFlowAddEdge(&g, 0, 1, 4, 5), FM_OK);
  ASSERT_EQ(fmFlowAddEdge(&g, 0, 2, 6, 7), FM_OK);
  EXPECT_EQ(g.nodes[0].firstLink, 2);
  EXPECT_EQ(g.links[2].next, 0);
  EXPECT_EQ(g.links[2].head, 2);
  EXPECT_EQ(g.links[3].sister, 2);
  EXPECT_EQ(g.links[3].rCap, 7);
  EXPECT_EQ(g.nodes[2].firstLink, 3);
  // Link count plus one must stay below the capacity of 5: no third edge.
  ASSERT_EQ(fmFlowAddEdge(&g, 1, 2, 1, 1), FM_OK);
  EXPECT_EQ(g.linkCount, 4);
  fmFlowFree(pool.mem(), &g);
}

TEST(FmMaxflowTest, RefusesBadArgumentsAndTooManyNodes) {
  TestPool pool;
  FlowGraph g;
  EXPECT_EQ(fmFlowCreate(pool.mem(), nullptr, 4, 4), FM_ERR_NULL);
  EXPECT_EQ(fmFlowCreate(pool.mem(), &g, -1, 4), FM_ERR_BAD_VALUE);
  // The node limit comes before any allocation.
  const int64_t before = CvxTestAllocCount();
  EXPECT_EQ(fmFlowCreate(pool.mem(), &g, FM_FLOW_NODE_LIMIT, 4), FM_ERR_GRAPH_TOO_LARGE);
  EXPECT_EQ(CvxTestAllocCount(), before);
  EXPECT_EQ(g.nodes, nullptr);
  EXPECT_EQ(fmFlowMaxflow(pool.mem(), nullptr), FM_ERR_NULL);
  EXPECT_EQ(fmFlowSetTlinks(nullptr, 0, 1, 1), FM_ERR_NULL);
  EXPECT_EQ(fmFlowAddNode(nullptr), FM_ERR_NULL);
  fmFlowFree(pool.mem(), nullptr);
  ASSERT_EQ(fmFlowCreate(pool.mem(), &g, 2, 4), FM_OK);
  EXPECT_EQ(fmFlowAddNode(&g), 0);
  EXPECT_EQ(fmFlowAddNode(&g), 1);
  EXPECT_EQ(fmFlowAddNode(&g), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmFlowSetTlinks(&g, 2, 1, 1), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmFlowSetTlinks(&g, 0, -1, 1), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmFlowAddEdge(&g, 0, 2, 1, 1), FM_ERR_BAD_VALUE);
  EXPECT_EQ(fmFlowAddEdge(&g, 0, 1, INT32_MAX, 1), FM_ERR_BAD_VALUE);
  // A header whose node capacity passes the limit is refused by the flow.
  g.nodeCapacity = FM_FLOW_NODE_LIMIT + 1;
  EXPECT_EQ(fmFlowMaxflow(pool.mem(), &g), FM_ERR_GRAPH_TOO_LARGE);
  fmFlowFree(pool.mem(), &g);
  EXPECT_EQ(pool.live(), 0);
  // Terminal capacities and the flow past i32: 40000 nodes of 65536 each.
  ASSERT_EQ(fmFlowCreate(pool.mem(), &g, 40000, 0), FM_OK);
  for (int32_t i = 0; i < 40000; ++i) {
    fmFlowAddNode(&g);
    fmFlowSetTlinks(&g, i, 65536, 65536);
  }
  EXPECT_EQ(g.flow, int64_t(40000) * 65536);
  fmFlowSetTlinks(&g, 0, INT32_MAX, 0);
  EXPECT_EQ(g.nodes[0].trCap, INT32_MAX);
  fmFlowFree(pool.mem(), &g);
}

TEST(FmMaxflowTest, EveryFailedAllocationIsReported) {
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        FlowGraph g;
        int32_t rc = fmFlowCreate(mem, &g, 4, 8);
        if (rc == FM_OK) {
          for (int32_t i = 0; i < 4; ++i) fmFlowAddNode(&g);
          fmFlowSetTlinks(&g, 0, 9, 0);
          fmFlowSetTlinks(&g, 3, 0, 9);
          for (int32_t i = 0; i < 3; ++i) fmFlowAddEdge(&g, i, i + 1, 5, 5);
          rc = fmFlowMaxflow(mem, &g);
          if (rc == FM_OK) {
            EXPECT_EQ(g.flow, 5);
          }
        }
        fmFlowFree(mem, &g);
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? FM_ERR_NOMEM : FM_OK) << "failing allocation " << n;
      });
}

}  // namespace
