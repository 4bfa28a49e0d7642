// Grid max-flow: geometry, hand-traced cuts, optimality against an
// independent Edmonds-Karp solver, residual invariants, failure paths.
#include "image/graph_maxflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "support/maxflow_reference.h"
#include "support/memory.h"
#include "support/random.h"

namespace {

using vtrtest::EdmondsKarp;
using vtrtest::Rng;
using vtrtest::TestPool;

TEST(GridGraphGeometry, SizesOfTheBlockLayout) {
  TestPool pool;
  // The graph has a border of one node on each side and is rounded up to blocks of 8: width 6
  // needs 8 columns and fits one block, while 7 needs 9 and takes two. Rows follow the same rule,
  // so 100 becomes 102 and then 104.
  struct {
    int32_t w, h, bpr, rows;
  } cases[] = {{1, 1, 1, 8}, {100, 100, 13, 104}, {6, 6, 1, 8}, {7, 7, 2, 16}, {15, 3, 3, 8}};
  for (const auto& c : cases) {
    GridGraph g;
    ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), c.w, c.h), 0);
    EXPECT_EQ(g.blocksPerRow, c.bpr) << c.w << "x" << c.h;
    EXPECT_EQ(g.rows, c.rows);
    EXPECT_EQ(g.paddedWidth, 8 * c.bpr);
    EXPECT_EQ(g.nodeCount, uint32_t(c.rows * 8 * c.bpr));
    EXPECT_EQ(g.nodeCount % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g.parentDir) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(g.orphans) % 64, 0u);
    fltGridGraphFree(pool.mem(), &g);
    // Free must clear this pointer; the tests read a null block as the sign of an empty graph.
    EXPECT_EQ(g.block, nullptr);
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(GridGraphGeometry, NeighboursRoundTripForEveryPixel) {
  TestPool pool;
  // With the border added, 7 columns already reach into a second block and 17 rows into a third,
  // so the steps between neighbours cross block edges in both directions.
  const int32_t sizes[][2] = {{1, 1}, {7, 5}, {9, 17}, {100, 100}};
  for (const auto& s : sizes) {
    const int32_t w = s[0], h = s[1];
    GridGraph g;
    ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), w, h), 0);
    // Sized by nodes rather than pixels, because node numbers also cover the border and the
    // rounding.
    std::vector<uint8_t> seen(g.nodeCount, 0);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = fltGridGraphNode(&g, x, y);
        ASSERT_LT(v, g.nodeCount);
        EXPECT_EQ(seen[v], 0) << "two pixels share node " << v;
        seen[v] = 1;
        const uint32_t r = fltGridGraphNeighbour(&g, v, FLT_GRID_RIGHT);
        const uint32_t l = fltGridGraphNeighbour(&g, v, FLT_GRID_LEFT);
        const uint32_t u = fltGridGraphNeighbour(&g, v, FLT_GRID_UP);
        const uint32_t d = fltGridGraphNeighbour(&g, v, FLT_GRID_DOWN);
        // For pixels at the rim these coordinates are -1, w or h. Border nodes must have valid
        // numbers too, so that a step off the image needs no special case.
        EXPECT_EQ(r, fltGridGraphNode(&g, x + 1, y));
        EXPECT_EQ(l, fltGridGraphNode(&g, x - 1, y));
        EXPECT_EQ(u, fltGridGraphNode(&g, x, y - 1));
        EXPECT_EQ(d, fltGridGraphNode(&g, x, y + 1));
        for (uint32_t n : {r, l, u, d}) ASSERT_LT(n, g.nodeCount);
        // The way back must also work from border nodes, which is where these steps start for
        // pixels at the rim.
        EXPECT_EQ(fltGridGraphNeighbour(&g, r, FLT_GRID_LEFT), v);
        EXPECT_EQ(fltGridGraphNeighbour(&g, l, FLT_GRID_RIGHT), v);
        EXPECT_EQ(fltGridGraphNeighbour(&g, u, FLT_GRID_DOWN), v);
        EXPECT_EQ(fltGridGraphNeighbour(&g, d, FLT_GRID_UP), v);
      }
    }
    fltGridGraphFree(pool.mem(), &g);
  }
}

TEST(GridGraphFlow, TwoAdjacentSeedsSaturateTheirEdge) {
  TestPool pool;
  GridGraph g;
  ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), 2, 1), 0);
  const uint32_t a = fltGridGraphNode(&g, 0, 0), b = fltGridGraphNode(&g, 1, 0);
  fltGridGraphSetTerminal(&g, a, 100, 0);
  fltGridGraphSetTerminal(&g, b, 0, 100);
  fltGridGraphSetEdge(&g, a, FLT_GRID_EDGE_RIGHT, 7, 7);
  // The path carries min(100, 7, 100) = 7. That empties the edge from a to b, raises the opposite
  // direction to 7 + 7 = 14, and leaves 93 at each terminal.
  EXPECT_EQ(fltGridGraphMaxFlow(&g), 0);
  EXPECT_EQ(fltGridGraphResidual(&g, a, FLT_GRID_RIGHT), 0u);
  EXPECT_EQ(fltGridGraphResidual(&g, b, FLT_GRID_LEFT), 14u);
  EXPECT_EQ(fltGridGraphSide(&g, a), 0);
  EXPECT_EQ(fltGridGraphSide(&g, b), 1);
  EXPECT_EQ(g.termCap[a], 93u);
  EXPECT_EQ(g.termCap[b], 93u);
  fltGridGraphFree(pool.mem(), &g);
}

TEST(GridGraphFlow, EqualTerminalCapacitiesLeaveTheNodeFree) {
  TestPool pool;
  GridGraph g;
  ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), 3, 3), 0);
  const uint32_t v = fltGridGraphNode(&g, 1, 1);
  // Only the difference of the two capacities can influence the cut. Here it is 0, so the node
  // must not become a seed.
  fltGridGraphSetTerminal(&g, v, 50, 50);
  EXPECT_EQ(g.seedCount, 0u);
  EXPECT_EQ(g.parentDir[v], FLT_GRID_NO_PARENT);
  fltGridGraphMaxFlow(&g);
  EXPECT_EQ(g.tree[v], FLT_GRID_FREE);
  // Side has two answers but a node has three states: a free node counts as source side, and 1 is
  // left to the sink tree.
  EXPECT_EQ(fltGridGraphSide(&g, v), 0);
  // A node that neither tree reaches reports the source side too.
  EXPECT_EQ(fltGridGraphSide(&g, fltGridGraphNode(&g, 2, 2)), 0);
  fltGridGraphFree(pool.mem(), &g);
}

TEST(GridGraphFlow, ASecondTerminalSettingReplacesTheFirstAndKeepsItsPlace) {
  TestPool pool;
  GridGraph g;
  ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), 4, 1), 0);
  const uint32_t a = fltGridGraphNode(&g, 0, 0), b = fltGridGraphNode(&g, 3, 0);
  fltGridGraphSetTerminal(&g, a, 9, 0);
  fltGridGraphSetTerminal(&g, b, 9, 0);
  fltGridGraphSetTerminal(&g, a, 0, 5);  // now a sink seed
  fltGridGraphSetTerminal(&g, a, 3, 3);  // equal: changes nothing
  // The node a was set four times in all but occupies one entry, still ahead of b. The order of
  // the seeds decides the order of growth, so moving it could change which of several equal cuts
  // is found.
  EXPECT_EQ(g.seedCount, 2u);
  EXPECT_EQ(g.seeds[0], a);
  EXPECT_EQ(g.seeds[1], b);
  EXPECT_EQ(g.tree[a], FLT_GRID_SINK);
  EXPECT_EQ(g.termCap[a], 5u);
  // Seeding every pixel twice never overruns the seed list.
  GridGraph full;
  ASSERT_EQ(fltGridGraphInit(&full, pool.mem(), 13, 6), 0);
  // Passes 0 and 2 make each pixel a source seed and pass 1 a sink seed, so the list must stay at
  // 78 entries while the trees change sides.
  for (int pass = 0; pass < 3; ++pass) {
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 13; ++x) {
        fltGridGraphSetTerminal(&full, fltGridGraphNode(&full, x, y), pass == 1 ? 0 : 4,
                                pass == 1 ? 4 : 0);
      }
    }
  }
  EXPECT_EQ(full.seedCount, 13u * 6u);
  fltGridGraphMaxFlow(&full);
  fltGridGraphFree(pool.mem(), &full);
  fltGridGraphFree(pool.mem(), &g);
}

TEST(GridGraphFlow, IgnoresNodesAndEdgesOutsideThePixels) {
#ifdef NDEBUG
  // Runs only where assertions are compiled out, since these calls stop a debug build.
  TestPool pool;
  GridGraph g;
  ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), 3, 2), 0);
  fltGridGraphSetTerminal(&g, 0, 10, 0);             // padded corner
  fltGridGraphSetTerminal(&g, g.nodeCount + 5, 10, 0);  // beyond the graph
  EXPECT_EQ(g.seedCount, 0u);
  // The bottom right pixel, whose right and lower neighbours both lie in the border.
  const uint32_t last = fltGridGraphNode(&g, 2, 1);
  fltGridGraphSetEdge(&g, last, FLT_GRID_EDGE_RIGHT, 5, 5);  // to the padding
  fltGridGraphSetEdge(&g, last, FLT_GRID_EDGE_DOWN, 5, 5);
  fltGridGraphSetEdge(&g, fltGridGraphNode(&g, 0, 0), 3, 5, 5);  // not an edge code
  // Residuals of 0 in the four directions show that the refused calls stored nothing on the
  // pixel's side.
  for (int32_t d = 0; d < 4; ++d) {
    EXPECT_EQ(fltGridGraphResidual(&g, last, d), 0u);
    EXPECT_EQ(fltGridGraphResidual(&g, fltGridGraphNode(&g, 0, 0), d), 0u);
  }
  fltGridGraphFree(pool.mem(), &g);
#else
  GTEST_SKIP() << "debug builds assert on such nodes";
#endif
}

// Three pixels in a row joined by equal edges, seeds at both ends: two cuts
// tie, and the fixed growth order decides. Traced by hand: the first growth
// step pulls the middle pixel into the tree of the seed set first, the path
// found from the other seed saturates the edge into the middle pixel's
// parent, and the orphaned middle pixel cannot be re-adopted, so it ends free
// (source side) in both orders.
TEST(GridGraphFlow, TieBetweenTwoCutsFollowsTheTracedOrder) {
  TestPool pool;
  struct {
    bool sourceLeft;
    int32_t sides[3];
  } cases[] = {{true, {0, 0, 1}}, {false, {1, 0, 0}}};
  for (const auto& c : cases) {
    GridGraph g;
    ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), 3, 1), 0);
    uint32_t n[3];
    for (int32_t x = 0; x < 3; ++x) n[x] = fltGridGraphNode(&g, x, 0);
    // The left pixel is set first in both cases, so the seed order is the same and only the roles
    // of the trees are swapped. The ends hold 1000, so the two edges of 6 alone limit the flow,
    // and cutting either costs 6.
    fltGridGraphSetTerminal(&g, n[0], c.sourceLeft ? 1000 : 0, c.sourceLeft ? 0 : 1000);
    fltGridGraphSetTerminal(&g, n[2], c.sourceLeft ? 0 : 1000, c.sourceLeft ? 1000 : 0);
    fltGridGraphSetEdge(&g, n[0], FLT_GRID_EDGE_RIGHT, 6, 6);
    fltGridGraphSetEdge(&g, n[1], FLT_GRID_EDGE_RIGHT, 6, 6);
    fltGridGraphMaxFlow(&g);
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(fltGridGraphSide(&g, n[x]), c.sides[x]) << "pixel " << x;
    }
    EXPECT_EQ(g.tree[n[1]], FLT_GRID_FREE);
    fltGridGraphFree(pool.mem(), &g);
  }
}

// The vectors are row-major and indexed by the pixel (x,y) named in the comments, for both
// directions of an edge. Entries for edges that would leave the image are drawn as well, but the
// test does not read them.
struct RandomGrid {
  int32_t w, h;
  std::vector<uint32_t> src, snk;      // terminal capacities per pixel
  std::vector<uint32_t> right, left;   // edge (x,y)->(x+1,y) and back
  std::vector<uint32_t> down, up;      // edge (x,y)->(x,y+1) and back
};

RandomGrid MakeRandomGrid(Rng& rng) {
  RandomGrid r;
  // Sides of 1 to 6 keep the dense matrix of the reference solver at 38 x 38 or less.
  r.w = 1 + int32_t(rng.below(6));
  r.h = 1 + int32_t(rng.below(6));
  const size_t n = size_t(r.w * r.h);
  r.src.assign(n, 0);
  r.snk.assign(n, 0);
  r.right.assign(n, 0);
  r.left.assign(n, 0);
  r.down.assign(n, 0);
  r.up.assign(n, 0);
  const uint32_t edgeMax = 1 + rng.below(20);
  for (size_t i = 0; i < n; ++i) {
    // Two of the five outcomes leave the pixel without terminals. Case 2 sets both links, which
    // may come out equal and then must not seed the node.
    switch (rng.below(5)) {
      case 0: r.src[i] = 1 + rng.below(40); break;
      case 1: r.snk[i] = 1 + rng.below(40); break;
      case 2: r.src[i] = rng.below(40); r.snk[i] = rng.below(40); break;
      default: break;
    }
    // About a third of the capacities are forced to 0, which gives missing edges and edges that
    // are open in one direction only.
    auto cap = [&]() { return rng.below(3) == 0 ? 0u : rng.below(edgeMax + 1); };
    r.right[i] = cap();
    r.left[i] = cap();
    r.down[i] = cap();
    r.up[i] = cap();
  }
  return r;
}

TEST(GridGraphFlow, CutEqualsTheMaximumFlowOfAnIndependentSolver) {
  TestPool pool;
  Rng rng(77);
  for (int trial = 0; trial < 400; ++trial) {
    const RandomGrid r = MakeRandomGrid(rng);
    const int32_t w = r.w, h = r.h;
    auto at = [w](int32_t x, int32_t y) { return size_t(y * w + x); };
    GridGraph g;
    ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), w, h), 0);
    // Row and column 0 stand for the source, 1 for the sink, and pixel i has index i + 2.
    std::vector<std::vector<int64_t>> cap(size_t(w * h + 2), std::vector<int64_t>(size_t(w * h + 2), 0));
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = at(x, y);
        const uint32_t v = fltGridGraphNode(&g, x, y);
        // The graph keeps just the difference of the two links, while the matrix keeps both. With
        // 30 and 12 the graph holds 18; the other 12 pass straight through the pixel and count in
        // the flow and in either choice of cut.
        fltGridGraphSetTerminal(&g, v, r.src[i], r.snk[i]);
        cap[0][i + 2] += r.src[i];
        cap[i + 2][1] += r.snk[i];
        if (x + 1 < w) {
          fltGridGraphSetEdge(&g, v, FLT_GRID_EDGE_RIGHT, r.right[i], r.left[i]);
          cap[i + 2][at(x + 1, y) + 2] += r.right[i];
          cap[at(x + 1, y) + 2][i + 2] += r.left[i];
        }
        if (y + 1 < h) {
          fltGridGraphSetEdge(&g, v, FLT_GRID_EDGE_DOWN, r.down[i], r.up[i]);
          cap[i + 2][at(x, y + 1) + 2] += r.down[i];
          cap[at(x, y + 1) + 2][i + 2] += r.up[i];
        }
      }
    }
    const int64_t maxFlow = EdmondsKarp(cap);
    fltGridGraphMaxFlow(&g);
    // Capacity of the returned cut, counted on the original graph.
    int64_t cut = 0;
    std::vector<int> side(size_t(w * h));
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) side[at(x, y)] = fltGridGraphSide(&g, fltGridGraphNode(&g, x, y));
    }
    for (size_t i = 0; i < side.size(); ++i) {
      // A pixel on the sink side cuts its link from the source, and one on the source side cuts
      // its link to the sink.
      cut += side[i] == 1 ? cap[0][i + 2] : cap[i + 2][1];
      for (size_t j = 0; j < side.size(); ++j) {
        // Only edges that lead from the source side to the sink side belong to the cut; the
        // opposite direction costs nothing.
        if (side[i] == 0 && side[j] == 1) cut += cap[i + 2][j + 2];
      }
    }
    // No cut can be smaller than the maximum flow, so equality proves that the returned sides form
    // a minimum cut.
    ASSERT_EQ(cut, maxFlow) << "trial " << trial << " " << w << "x" << h;
    // The two residuals of every edge add up to its two capacities.
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = at(x, y);
        const uint32_t v = fltGridGraphNode(&g, x, y);
        if (x + 1 < w) {
          const uint32_t u = fltGridGraphNode(&g, x + 1, y);
          // Pushing flow moves capacity from one direction to the other, so the sum stays fixed.
          // The 64-bit type keeps the addition from wrapping.
          EXPECT_EQ(uint64_t(fltGridGraphResidual(&g, v, FLT_GRID_RIGHT)) +
                        fltGridGraphResidual(&g, u, FLT_GRID_LEFT),
                    uint64_t(r.right[i]) + r.left[i]);
        }
        if (y + 1 < h) {
          const uint32_t u = fltGridGraphNode(&g, x, y + 1);
          EXPECT_EQ(uint64_t(fltGridGraphResidual(&g, v, FLT_GRID_DOWN)) +
                        fltGridGraphResidual(&g, u, FLT_GRID_UP),
                    uint64_t(r.down[i]) + r.up[i]);
        }
        // Terminal links only lose capacity.
        const uint32_t start = r.src[i] > r.snk[i] ? r.src[i] - r.snk[i] : r.snk[i] - r.src[i];
        EXPECT_LE(g.termCap[v], start);
      }
    }
    fltGridGraphFree(pool.mem(), &g);
  }
  EXPECT_EQ(pool.live(), 0);
}

// The solver's rules written out once more on plain row-major pixel indices,
// with a double-ended queue and a seed list that keeps repeated settings:
// which of several minimum cuts comes out is fixed by these rules, so the
// solver must end in exactly the same trees and residuals.
class LiteralSolver {
 public:
  // Tree codes are 0 free, 1 source and 2 sink. The parent direction is the step from the parent
  // to the node, 0 to 3, with 4 for no parent and 5 for a seed held by its own terminal.
  LiteralSolver(int32_t w, int32_t h) : w_(w), h_(h), n_(size_t(w) * size_t(h)) {
    tree_.assign(n_, 0);
    parentDir_.assign(n_, 4);
    parent_.assign(n_, 0);
    term_.assign(n_, 0);
    stamp_.assign(n_, 0);
    queued_.assign(n_, 0);
    for (auto& c : cap_) c.assign(n_, 0);
  }

  void SetTerminal(int32_t v, uint32_t capSource, uint32_t capSink) {
    // Equal capacities return before anything is touched, so an earlier setting of the same node
    // stays in force.
    if (capSource == capSink) return;
    term_[size_t(v)] = capSource > capSink ? capSource - capSink : capSink - capSource;
    tree_[size_t(v)] = capSource > capSink ? 1 : 2;
    parentDir_[size_t(v)] = 5;
    // A repeated setting adds a second entry. That does no harm, because Run reads the current
    // tree of the node and Activate ignores one that is already queued, so the first entry fixes
    // its place.
    seeds_.push_back(v);
  }

  // dir 1: to the right neighbour, dir 2: to the lower one.
  void SetEdge(int32_t v, int32_t dir, uint32_t c, uint32_t rc) {
    // Codes 1 and 2 map to directions 0 and 3. The neighbour on that side must exist, as its index
    // is used below without a check.
    const int32_t d = dir == 1 ? 0 : 3;
    cap_[d][size_t(v)] = c;
    cap_[kRev[d]][size_t(Neighbour(v, d))] = rc;
  }

  void Run() {
    for (int32_t v : seeds_) {
      for (int32_t d = 0; d < 4; ++d) {
        const int32_t u = Neighbour(v, d);
        if (u < 0) continue;
        // A source seed is queued if it can push into any node outside its tree, a sink seed only
        // if a free neighbour can push into it. Where a source seed touches a sink seed over an
        // open edge, the source one reports the contact, so the sink one need not be queued for
        // it.
        const bool q = tree_[size_t(v)] == 1 ? Cap(v, d) > 0 && tree_[size_t(u)] != 1
                                             : Cap(u, kRev[d]) > 0 && tree_[size_t(u)] == 0;
        if (q) {
          Activate(v);
          break;
        }
      }
    }
    int32_t s, t, d;
    // Adopt has to run between two searches. Augment may leave nodes without a parent, and a later
    // walk toward the root would stop at such a node and take it for a seed.
    while (Grow(&s, &t, &d)) {
      Augment(s, t, d);
      Adopt();
    }
  }

  uint8_t Tree(int32_t v) const { return tree_[size_t(v)]; }
  uint32_t Term(int32_t v) const { return term_[size_t(v)]; }
  uint32_t Cap(int32_t v, int32_t d) const { return cap_[d][size_t(v)]; }

 private:
  // Swaps right with left and up with down. An edge's two residuals are stored at its two ends, so
  // this index is needed to reach the opposite one.
  static constexpr int32_t kRev[4] = {1, 0, 3, 2};

  // Right, left, up, down; -1 outside the image.
  int32_t Neighbour(int32_t v, int32_t d) const {
    // Testing the column keeps a step from wrapping into the next row: in an image 3 wide, pixel 2
    // plus 1 would be the first pixel of row 1.
    const int32_t x = v % w_, y = v / w_;
    switch (d) {
      case 0: return x + 1 < w_ ? v + 1 : -1;
      case 1: return x > 0 ? v - 1 : -1;
      case 2: return y > 0 ? v - w_ : -1;
      default: return y + 1 < h_ ? v + w_ : -1;
    }
  }
  uint32_t& CapRef(int32_t v, int32_t d) { return cap_[d][size_t(v)]; }

  void Activate(int32_t v) {
    // A queued node keeps its place instead of moving to the back, which is part of the order
    // being reproduced.
    if (queued_[size_t(v)]) return;
    queued_[size_t(v)] = 1;
    queue_.push_back(v);
  }

  bool Grow(int32_t* s, int32_t* t, int32_t* dir) {
    while (!queue_.empty()) {
      // The node is looked at but not removed, so a search that ends in a contact resumes here
      // after the augmentation and scans its directions again from the first.
      const int32_t v = queue_.front();
      const uint8_t tv = tree_[size_t(v)];
      // A node freed while it waited has tree 0; it skips the scan and is dropped from the queue.
      for (int32_t d = 0; d < 4 && tv != 0; ++d) {
        const int32_t u = Neighbour(v, d);
        if (u < 0) continue;
        // Flow runs outward through the source tree and inward through the sink tree, so a sink
        // node needs capacity from the neighbour to itself.
        const uint32_t c = tv == 2 ? Cap(u, kRev[d]) : Cap(v, d);
        if (c == 0) continue;
        if (tree_[size_t(u)] == 0) {
          tree_[size_t(u)] = tv;
          parentDir_[size_t(u)] = uint8_t(d);
          parent_[size_t(u)] = v;
          // New members go to the back of the queue, so the trees grow in breadth.
          Activate(u);
        } else if (tree_[size_t(u)] != tv) {
          *s = tv == 1 ? v : u;
          *t = tv == 1 ? u : v;
          *dir = tv == 1 ? d : kRev[d];
          // The results are always given from the source end: if a sink node found the contact,
          // the ends are swapped and the direction reversed.
          return true;
        }
      }
      queue_.pop_front();
      queued_[size_t(v)] = 0;
    }
    return false;
  }

  void Orphan(int32_t v) {
    // The tree code is kept on purpose, since Adopt needs it to know where to look for a new
    // parent.
    parentDir_[size_t(v)] = 4;
    orphans_.push_back(v);
  }

  void Augment(int32_t s, int32_t t, int32_t dir) {
    // A new time makes the stamps of the previous round stale without clearing them. The first
    // round uses 1, so the initial stamps of 0 do not match either.
    ++time_;
    // The amount is the smallest residual on the contact edge, on both walks to the roots and at
    // both terminals. It has to be known in full before any capacity changes.
    uint32_t f = Cap(s, dir);
    int32_t x = s;
    for (; parentDir_[size_t(x)] < 4; x = parent_[size_t(x)]) {
      f = std::min(f, Cap(parent_[size_t(x)], parentDir_[size_t(x)]));
    }
    f = std::min(f, term_[size_t(x)]);
    for (x = t; parentDir_[size_t(x)] < 4; x = parent_[size_t(x)]) {
      f = std::min(f, Cap(x, kRev[parentDir_[size_t(x)]]));
    }
    f = std::min(f, term_[size_t(x)]);
    CapRef(s, dir) -= f;
    CapRef(Neighbour(s, dir), kRev[dir]) += f;
    for (x = s; parentDir_[size_t(x)] < 4;) {
      // Parent and direction are read first because Orphan overwrites the direction, and the walk
      // must still go on to the parent.
      const int32_t p = parent_[size_t(x)], pd = parentDir_[size_t(x)];
      CapRef(p, pd) -= f;
      CapRef(x, kRev[pd]) += f;
      if (Cap(p, pd) == 0) Orphan(x);
      x = p;
    }
    term_[size_t(x)] -= f;
    // A seed whose terminal is used up loses its root status but may still be adopted through a
    // neighbour.
    if (term_[size_t(x)] == 0) Orphan(x);
    for (x = t; parentDir_[size_t(x)] < 4;) {
      const int32_t p = parent_[size_t(x)], pd = parentDir_[size_t(x)];
      // On the sink side flow goes from child to parent, so the residual that shrinks and may
      // orphan the child is the child's own.
      CapRef(x, kRev[pd]) -= f;
      CapRef(p, pd) += f;
      if (Cap(x, kRev[pd]) == 0) Orphan(x);
      x = p;
    }
    term_[size_t(x)] -= f;
    if (term_[size_t(x)] == 0) Orphan(x);
  }

  bool HasOrigin(int32_t u) {
    std::vector<int32_t> path;
    int32_t x = u;
    for (;;) {
      // Meeting an orphan means the chain is cut off. This also keeps an orphan from adopting its
      // own descendant, whose chain leads back to it, and so prevents cycles.
      if (parentDir_[size_t(x)] == 4) return false;
      path.push_back(x);
      // A node stamped in this round is known to reach a root, so the walk can stop early. The
      // stamps hold for the whole round, because Adopt orphans only children of freed nodes and a
      // stamped chain contains none.
      if (stamp_[size_t(x)] == time_ || parentDir_[size_t(x)] == 5) break;
      x = parent_[size_t(x)];
    }
    // Stamps are set only after success, so a failed walk leaves no false marks.
    for (int32_t y : path) stamp_[size_t(y)] = time_;
    return true;
  }

  void Adopt() {
    std::vector<int32_t> freed;
    while (!orphans_.empty()) {
      // Orphans are taken from the back: those of the sink path come before those of the source
      // path, and within each path the one nearest the root comes first. Another order could end
      // in a different cut of equal size.
      const int32_t v = orphans_.back();
      orphans_.pop_back();
      const uint8_t tv = tree_[size_t(v)];
      bool adopted = false;
      for (int32_t d = 0; d < 4 && !adopted; ++d) {
        const int32_t u = Neighbour(v, d);
        if (u < 0) continue;
        const uint32_t c = tv == 2 ? Cap(v, d) : Cap(u, kRev[d]);
        // The first suitable neighbour wins, in the order right, left, up, down. Distance to the
        // root plays no part.
        if (c > 0 && tree_[size_t(u)] == tv && HasOrigin(u)) {
          parentDir_[size_t(v)] = uint8_t(kRev[d]);
          parent_[size_t(v)] = u;
          // The new parent was just shown to reach a root, so the node does as well.
          stamp_[size_t(v)] = time_;
          adopted = true;
        }
      }
      if (adopted) continue;
      tree_[size_t(v)] = 0;
      freed.push_back(v);
      for (int32_t d = 0; d < 4; ++d) {
        const int32_t u = Neighbour(v, d);
        // The neighbour in direction d is a child of v exactly when its stored direction is d, the
        // step from v to it. It has lost its parent and joins the stack.
        if (u >= 0 && tree_[size_t(u)] == tv && parentDir_[size_t(u)] == d) Orphan(u);
      }
    }
    // Waking neighbours waits until the stack is empty, because only then are the trees settled. A
    // tree node that can still push to or from a freed node must be queued, or growth would miss a
    // path through it.
    for (int32_t v : freed) {
      for (int32_t d = 0; d < 4; ++d) {
        const int32_t u = Neighbour(v, d);
        if (u < 0) continue;
        if ((tree_[size_t(u)] == 1 && Cap(u, kRev[d]) > 0) ||
            (tree_[size_t(u)] == 2 && Cap(v, d) > 0)) {
          Activate(u);
        }
      }
    }
  }

  int32_t w_, h_;
  size_t n_;
  std::vector<uint8_t> tree_, parentDir_, queued_;
  std::vector<int32_t> parent_, seeds_, orphans_;
  // cap_[d][v] is the residual capacity from v in direction d, in the order right, left, up, down.
  std::vector<uint32_t> cap_[4], term_, stamp_;
  std::deque<int32_t> queue_;
  uint32_t time_ = 0;
};

TEST(GridGraphFlow, EndsInTheTreesThatItsRulesGiveOnTiedGraphs) {
  TestPool pool;
  Rng rng(91);
  for (int trial = 0; trial < 300; ++trial) {
    // Sides of up to 11 plus the border need two blocks, so the block layout is compared with
    // plain row-major indices across block edges.
    const int32_t w = 1 + int32_t(rng.below(11)), h = 1 + int32_t(rng.below(11));
    // Few distinct capacities make many tied cuts; some pixels are set twice
    // (source, then sink) as the mask refinement does.
    const uint32_t top = 1 + rng.below(4);
    GridGraph g;
    ASSERT_EQ(fltGridGraphInit(&g, pool.mem(), w, h), 0);
    LiteralSolver ref(w, h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = y * w + x;
        const uint32_t node = fltGridGraphNode(&g, x, y);
        // Kinds 3 to 5 leave the pixel alone, so about half of the pixels get no terminal.
        const uint32_t kind = rng.below(6);
        if (kind == 0 || kind == 2) {
          const uint32_t c = 1 + rng.below(3 * top);
          // Both solvers must see the same settings in the same order, since the seed order
          // decides how the trees grow.
          fltGridGraphSetTerminal(&g, node, c, 0);
          ref.SetTerminal(v, c, 0);
        }
        if (kind == 1 || kind == 2) {
          const uint32_t c = 1 + rng.below(3 * top);
          fltGridGraphSetTerminal(&g, node, 0, c);
          ref.SetTerminal(v, 0, c);
        }
      }
    }
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = y * w + x;
        const uint32_t node = fltGridGraphNode(&g, x, y);
        if (y + 1 < h) {
          // Half of the edges are deliberately symmetric and the others draw their reverse
          // capacity separately.
          const uint32_t c = rng.below(top + 1), rc = rng.below(2) ? c : rng.below(top + 1);
          fltGridGraphSetEdge(&g, node, FLT_GRID_EDGE_DOWN, c, rc);
          ref.SetEdge(v, 2, c, rc);
        }
        if (x + 1 < w) {
          const uint32_t c = rng.below(top + 1), rc = rng.below(2) ? c : rng.below(top + 1);
          fltGridGraphSetEdge(&g, node, FLT_GRID_EDGE_RIGHT, c, rc);
          ref.SetEdge(v, 1, c, rc);
        }
      }
    }
    fltGridGraphMaxFlow(&g);
    ref.Run();
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t v = y * w + x;
        const uint32_t node = fltGridGraphNode(&g, x, y);
        // Comparing the trees is stricter than comparing sides, which would not tell a free node
        // from one in the source tree.
        ASSERT_EQ(g.tree[node], ref.Tree(v)) << "trial " << trial << " at " << x << "," << y;
        ASSERT_EQ(g.termCap[node], ref.Term(v)) << "trial " << trial << " at " << x << "," << y;
        // Directions that leave the image are compared too; the reference holds 0 there.
        for (int32_t d = 0; d < 4; ++d) {
          ASSERT_EQ(fltGridGraphResidual(&g, node, d), ref.Cap(v, d))
              << "trial " << trial << " at " << x << "," << y << " dir " << d;
        }
      }
    }
    fltGridGraphFree(pool.mem(), &g);
  }
  EXPECT_EQ(pool.live(), 0);
}

TEST(GridGraphInit, RefusesBadSizesAndSurvivesAllocationFailure) {
  TestPool pool;
  GridGraph g;
  EXPECT_EQ(fltGridGraphInit(nullptr, pool.mem(), 4, 4), HDR_ERR_PARAM);
  EXPECT_EQ(fltGridGraphInit(&g, pool.mem(), -1, 4), HDR_ERR_PARAM);
  EXPECT_EQ(g.block, nullptr);
  // 200000 x 200000 is 40 billion nodes, more than 32-bit node numbers can count. It is reported
  // as lack of memory, not as a bad parameter.
  EXPECT_EQ(fltGridGraphInit(&g, pool.mem(), 200000, 200000), HDR_ERR_NOMEM);
  EXPECT_EQ(g.block, nullptr);
  fltGridGraphFree(pool.mem(), &g);  // nothing to free
  fltGridGraphFree(pool.mem(), nullptr);
  vtrtest::ForEachAllocFailure(
      [](CvxMemHandle mem) {
        GridGraph graph;
        int32_t rc = fltGridGraphInit(&graph, mem, 9, 9);
        // A successful run also seeds and solves, so that an allocation made in those steps would
        // be counted and failed as well.
        if (rc == 0) {
          fltGridGraphSetTerminal(&graph, fltGridGraphNode(&graph, 0, 0), 5, 0);
          fltGridGraphMaxFlow(&graph);
        }
        // Called after a failed Init too, which therefore has to leave the graph in a state that
        // Free accepts.
        fltGridGraphFree(mem, &graph);
        return rc;
      },
      [](int32_t rc, int64_t n, bool injected) {
        EXPECT_EQ(rc, injected ? HDR_ERR_NOMEM : 0) << "failing allocation " << n;
      });
  EXPECT_EQ(pool.live(), 0);
}

}  // namespace
