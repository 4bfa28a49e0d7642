// graph_maxflow.cc: the grid max-flow solver (see graph_maxflow.h).
#include "image/graph_maxflow.h"

#include <assert.h>

#include "image/alloc.h"
#include "vantrel_hdr.h"

namespace {

// Reverse of each direction code.
constexpr int32_t kReverse[4] = {FLT_GRID_LEFT, FLT_GRID_RIGHT, FLT_GRID_DOWN, FLT_GRID_UP};

// The queue's end marker (node 1 lies in padded row 0 and is never a pixel).
constexpr uint32_t kQueueEnd = 1;

// Residual capacity array of the edges leaving each node in direction d.
inline uint32_t* capArray(const GridGraph* g, int32_t d) {
  switch (d) {
    case FLT_GRID_RIGHT: return g->capRight;
    case FLT_GRID_LEFT: return g->capLeft;
    case FLT_GRID_UP: return g->capUp;
    default: return g->capDown;
  }
}

// Neighbour in direction d: +-1 inside a block row, +-57 across a block's
// side, +-8 inside a block, +-(64 bpr - 56) across a block's top or bottom.
inline uint32_t neighbour(const GridGraph* g, uint32_t v, int32_t d) {
  switch (d) {
    case FLT_GRID_RIGHT: return (v & 7) == 7 ? v + 57 : v + 1;
    case FLT_GRID_LEFT: return (v & 7) == 0 ? v - 57 : v - 1;
    case FLT_GRID_UP: return (v & 56) == 0 ? v - uint32_t(g->blockStepDown) : v - 8;
    default: return (v & 56) == 56 ? v + uint32_t(g->blockStepDown) : v + 8;
  }
}

// Padded position of a node.
inline void paddedPosition(const GridGraph* g, uint32_t v, int64_t* X, int64_t* Y) {
  const uint32_t blockIndex = v >> 6;
  *X = int64_t(blockIndex % uint32_t(g->blocksPerRow)) * 8 + (v & 7);
  *Y = int64_t(blockIndex / uint32_t(g->blocksPerRow)) * 8 + ((v >> 3) & 7);
}

// True when the node stands for a pixel of the image (never a padded node).
bool isPixelNode(const GridGraph* g, uint32_t v) {
  if (g->block == nullptr || v >= g->nodeCount) return false;
  int64_t X, Y;
  paddedPosition(g, v, &X, &Y);
  return X >= 1 && X <= g->width && Y >= 1 && Y <= g->height;
}

// Appends v to the active queue unless it is queued already.
void fltGridGraphActivate(GridGraph* g, uint32_t v) {
  if (g->nextActive[v] != 0) return;
  g->nextActive[g->queueTail] = v;
  g->nextActive[v] = kQueueEnd;
  g->queueTail = v;
}

// Moves the current node to its successor and unlinks it from the queue.
void fltGridGraphNextActive(GridGraph* g) {
  const uint32_t v = g->current;
  g->current = g->nextActive[v];
  g->nextActive[v] = 0;
}

// Initial queue from the seed list: a source seed with residual capacity
// towards a node outside the source tree, any other seed with residual
// capacity from a free neighbour.
void fltGridGraphInitActive(GridGraph* g) {
  for (uint32_t i = 0; i < g->seedCount; ++i) {
    const uint32_t v = g->seeds[i];
    for (int32_t d = 0; d < 4; ++d) {
      const uint32_t u = neighbour(g, v, d);
      const bool queue = g->tree[v] == FLT_GRID_SOURCE
                             ? capArray(g, d)[v] > 0 && g->tree[u] != FLT_GRID_SOURCE
                             : capArray(g, kReverse[d])[u] > 0 && g->tree[u] == FLT_GRID_FREE;
      if (queue) {
        fltGridGraphActivate(g, v);
        break;
      }
    }
  }
  g->current = g->nextActive[0];
}

// Grows the trees from the active queue until they meet. 1 with the path
// s (source tree) -> t (sink tree) whose middle edge leaves s in direction
// *dir; the current node stays current. 0 when the queue runs empty.
int32_t fltGridGraphGrow(GridGraph* g, uint32_t* s, uint32_t* t, int32_t* dir) {
  while (g->current != kQueueEnd) {
    const uint32_t v = g->current;
    const uint8_t tree = g->tree[v];
    for (int32_t d = 0; d < 4 && tree != FLT_GRID_FREE; ++d) {
      const uint32_t u = neighbour(g, v, d);
      // The source tree grows along edges leaving v, the sink tree along
      // edges entering it.
      const uint32_t cap =
          tree == FLT_GRID_SOURCE ? capArray(g, d)[v] : capArray(g, kReverse[d])[u];
      if (cap == 0) continue;
      if (g->tree[u] == FLT_GRID_FREE) {
        g->tree[u] = tree;
        g->parentDir[u] = uint8_t(d);
        g->parent[u] = v;
        fltGridGraphActivate(g, u);
      } else if (g->tree[u] != tree) {
        const bool fromSource = tree == FLT_GRID_SOURCE;
        *s = fromSource ? v : u;
        *t = fromSource ? u : v;
        *dir = fromSource ? d : kReverse[d];
        return 1;
      }
    }
    fltGridGraphNextActive(g);
  }
  return 0;
}

// Pushes an orphan: it loses its parent link.
void pushOrphan(GridGraph* g, uint32_t v) {
  g->parentDir[v] = FLT_GRID_NO_PARENT;
  assert(g->orphanCount < g->nodeCount);
  if (g->orphanCount < g->nodeCount) g->orphans[g->orphanCount++] = v;
}

// 1 when u is connected to its terminal through parents that are not
// orphans; the nodes on a successful walk are stamped with the current time.
int32_t fltGridGraphHasOrigin(GridGraph* g, uint32_t u) {
  uint32_t x = u;
  for (;;) {
    if (g->parentDir[x] == FLT_GRID_NO_PARENT) return 0;
    if (g->stamp[x] == g->time || g->parentDir[x] == FLT_GRID_TERMINAL) break;
    x = g->parent[x];
  }
  for (uint32_t y = u; y != x; y = g->parent[y]) g->stamp[y] = g->time;
  g->stamp[x] = g->time;
  return 1;
}

// Finds a new parent for every orphan, last pushed first; an orphan without
// one becomes free and orphans its children. Then the neighbours that can
// grow into the freed nodes are queued.
void fltGridGraphAdopt(GridGraph* g) {
  uint32_t freedCount = 0;
  while (g->orphanCount > 0) {
    const uint32_t v = g->orphans[--g->orphanCount];
    const uint8_t tree = g->tree[v];
    bool adopted = false;
    for (int32_t d = 0; d < 4 && tree != FLT_GRID_FREE; ++d) {
      const uint32_t u = neighbour(g, v, d);
      // Sink nodes send flow to their parent, source nodes receive it.
      const uint32_t cap =
          tree == FLT_GRID_SINK ? capArray(g, d)[v] : capArray(g, kReverse[d])[u];
      if (cap > 0 && g->tree[u] == tree && fltGridGraphHasOrigin(g, u)) {
        g->parentDir[v] = uint8_t(kReverse[d]);
        g->parent[v] = u;
        g->stamp[v] = g->time;
        adopted = true;
        break;
      }
    }
    if (adopted) continue;
    g->tree[v] = FLT_GRID_FREE;
    if (freedCount < g->nodeCount) g->seeds[freedCount++] = v;
    if (tree == FLT_GRID_FREE) continue;
    for (int32_t d = 0; d < 4; ++d) {
      const uint32_t u = neighbour(g, v, d);
      if (g->tree[u] == tree && g->parentDir[u] == d) pushOrphan(g, u);
    }
  }
  for (uint32_t i = 0; i < freedCount; ++i) {
    const uint32_t v = g->seeds[i];
    for (int32_t d = 0; d < 4; ++d) {
      const uint32_t u = neighbour(g, v, d);
      if ((g->tree[u] == FLT_GRID_SOURCE && capArray(g, kReverse[d])[u] > 0) ||
          (g->tree[u] == FLT_GRID_SINK && capArray(g, d)[v] > 0)) {
        fltGridGraphActivate(g, u);
      }
    }
  }
}

// Pushes f along the path s -> t whose middle edge leaves s in direction dir,
// orphaning the nodes whose parent edge or terminal link saturates (source
// side first, so the sink side's orphans are adopted first).
void augment(GridGraph* g, uint32_t s, uint32_t t, int32_t dir) {
  g->time += 1;
  uint32_t f = capArray(g, dir)[s];
  uint32_t x = s;
  for (; g->parentDir[x] < FLT_GRID_NO_PARENT; x = g->parent[x]) {
    const uint32_t c = capArray(g, g->parentDir[x])[g->parent[x]];  // parent -> child
    if (c < f) f = c;
  }
  if (g->termCap[x] < f) f = g->termCap[x];
  for (x = t; g->parentDir[x] < FLT_GRID_NO_PARENT; x = g->parent[x]) {
    const uint32_t c = capArray(g, kReverse[g->parentDir[x]])[x];  // child -> parent
    if (c < f) f = c;
  }
  if (g->termCap[x] < f) f = g->termCap[x];

  capArray(g, dir)[s] -= f;
  capArray(g, kReverse[dir])[t] += f;
  for (x = s; g->parentDir[x] < FLT_GRID_NO_PARENT;) {
    const int32_t pd = g->parentDir[x];
    const uint32_t p = g->parent[x];
    uint32_t* down = &capArray(g, pd)[p];
    *down -= f;
    capArray(g, kReverse[pd])[x] += f;
    if (*down == 0) pushOrphan(g, x);
    x = p;
  }
  g->termCap[x] -= f;
  if (g->termCap[x] == 0) pushOrphan(g, x);
  for (x = t; g->parentDir[x] < FLT_GRID_NO_PARENT;) {
    const int32_t pd = g->parentDir[x];
    const uint32_t p = g->parent[x];
    uint32_t* up = &capArray(g, kReverse[pd])[x];
    *up -= f;
    capArray(g, pd)[p] += f;
    if (*up == 0) pushOrphan(g, x);
    x = p;
  }
  g->termCap[x] -= f;
  if (g->termCap[x] == 0) pushOrphan(g, x);
}

// Grow, augment and adopt until the trees no longer meet.
void fltGridGraphRun(GridGraph* g) {
  uint32_t s = 0, t = 0;
  int32_t dir = 0;
  while (fltGridGraphGrow(g, &s, &t, &dir)) {
    augment(g, s, t, dir);
    fltGridGraphAdopt(g);
  }
}

}  // namespace

int32_t fltGridGraphInit(GridGraph* g, CvxMemHandle mem, int32_t width, int32_t height) {
  if (g == nullptr) return HDR_ERR_PARAM;
  *g = GridGraph{};
  if (width < 0 || height < 0) return HDR_ERR_PARAM;
  const int64_t bpr = (int64_t(width) + 1) / 8 + 1;
  const int64_t rows = 8 * ((int64_t(height) + 1) / 8) + 8;
  const int64_t nodes = rows * 8 * bpr;
  if (nodes > int64_t(UINT32_MAX) || 64 * bpr > INT32_MAX || rows > INT32_MAX) {
    return HDR_ERR_NOMEM;
  }
  uint8_t* block = imgMemAllocZeroed<uint8_t>(mem, 42 * nodes + 64);
  if (block == nullptr) return HDR_ERR_NOMEM;
  uint8_t* p = block + ((64 - (reinterpret_cast<uintptr_t>(block) & 63)) & 63);
  const size_t n = size_t(nodes);
  g->parentDir = p;
  g->tree = p + n;
  uint32_t* words = reinterpret_cast<uint32_t*>(p + 2 * n);
  uint32_t** arrays[] = {&g->parent, &g->termCap, &g->capRight, &g->capLeft,
                         &g->capUp,  &g->capDown, &g->stamp,    &g->nextActive,
                         &g->seeds,  &g->orphans};
  for (uint32_t** a : arrays) {
    *a = words;
    words += n;
  }
  CvxMemSet(g->parentDir, FLT_GRID_NO_PARENT, n);
  g->nextActive[0] = kQueueEnd;
  g->nodeCount = uint32_t(nodes);
  g->width = width;
  g->height = height;
  g->blocksPerRow = int32_t(bpr);
  g->paddedWidth = int32_t(8 * bpr);
  g->rows = int32_t(rows);
  g->blockStepDown = int32_t(64 * bpr - 56);
  g->block = block;
  return 0;
}

void fltGridGraphSetTerminal(GridGraph* g, uint32_t node, uint32_t capSource, uint32_t capSink) {
  assert(g != nullptr && isPixelNode(g, node));
  if (g == nullptr || !isPixelNode(g, node)) return;
  fltGridGraphLinkPixel(g, node, capSource, capSink);
}

void fltGridGraphSetEdge(GridGraph* g, uint32_t node, int32_t dir, uint32_t cap, uint32_t revCap) {
  if (g == nullptr || (dir != FLT_GRID_EDGE_RIGHT && dir != FLT_GRID_EDGE_DOWN)) return;
  const int32_t d = dir == FLT_GRID_EDGE_RIGHT ? FLT_GRID_RIGHT : FLT_GRID_DOWN;
  const bool pixels = isPixelNode(g, node) && isPixelNode(g, neighbour(g, node, d));
  assert(pixels);
  if (!pixels) return;
  capArray(g, d)[node] = cap;
  capArray(g, kReverse[d])[neighbour(g, node, d)] = revCap;
}

int32_t fltGridGraphMaxFlow(GridGraph* g) {
  if (g == nullptr || g->block == nullptr) return 0;
  fltGridGraphInitActive(g);
  fltGridGraphRun(g);
  return 0;
}

uint32_t fltGridGraphResidual(const GridGraph* g, uint32_t node, int32_t d) {
  if (g == nullptr || g->block == nullptr || node >= g->nodeCount || d < 0 || d > 3) return 0;
  return capArray(g, d)[node];
}

uint32_t fltGridGraphNeighbour(const GridGraph* g, uint32_t node, int32_t d) {
  return neighbour(g, node, d);
}

void fltGridGraphFree(CvxMemHandle mem, GridGraph* g) {
  if (g == nullptr || g->block == nullptr) return;
  imgMemRelease(mem, g->block);
  *g = GridGraph{};
}
