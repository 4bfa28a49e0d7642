// maxflow.cc: the Boykov-Kolmogorov max-flow on index arrays. The active
// queue is two lists: nodes are appended to the one being filled and taken
// from the front of the one being served, which is refilled from the other
// when it runs empty. A taken node stays current while it still finds
// paths. Orphans of an augmentation go to the front of the orphan list,
// orphans found while adopting to its back.
#include "facemask/maxflow.h"

#include "facemask/facemask.h"
#include "image/alloc.h"

static_assert(sizeof(FlowNode) == 28, "a node is seven words");
static_assert(sizeof(FlowLink) == 16, "a link is four words");

struct FlowOrphanBlock {
  FlowOrphanBlock* older;
  FlowOrphan* entries;
  int32_t used;
  int32_t capacity;
};

namespace {

constexpr int32_t kFmInfiniteDist = 0x7fffffff;

inline bool fmInSink(const FlowNode& n) { return (n.flags & FM_FLOW_SINK_TREE) != 0; }

inline int32_t fmSaturate(int64_t v) {
  return int32_t(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// Appends node i to the list being filled unless it is queued already.
void fmSetActive(FlowGraph* g, int32_t i) {
  FlowNode& n = g->nodes[i];
  if (n.next != -1) return;
  if (g->fillLast >= 0) {
    g->nodes[g->fillLast].next = i;
  } else {
    g->fillFirst = i;
  }
  g->fillLast = i;
  n.next = i;
}

// The next active node that still has a parent, or -1 when none is left.
int32_t fmNextActive(FlowGraph* g) {
  for (;;) {
    int32_t i = g->serveFirst;
    if (i < 0) {
      g->serveFirst = i = g->fillFirst;
      g->serveLast = g->fillLast;
      g->fillFirst = g->fillLast = -1;
      if (i < 0) return -1;
    }
    FlowNode& n = g->nodes[i];
    if (n.next == i) {
      g->serveFirst = g->serveLast = -1;
    } else {
      g->serveFirst = n.next;
    }
    n.next = -1;
    if (n.parent != FM_FLOW_FREE) return i;
  }
}

// An orphan entry from the free list or a block (a new one, of node
// capacity entries, when all are used); null without memory.
FlowOrphan* fmNewOrphan(CvxMemHandle mem, FlowGraph* g) {
  FlowOrphan* e = g->orphanFree;
  if (e != nullptr) {
    g->orphanFree = e->next;
    return e;
  }
  FlowOrphanBlock* b = g->orphanBlocks;
  if (b == nullptr || b->used == b->capacity) {
    const int32_t capacity = g->nodeCapacity > 0 ? g->nodeCapacity : 1;
    void* block = imgMemAlloc(mem, int64_t(sizeof(FlowOrphanBlock)) +
                                       int64_t(capacity) * int64_t(sizeof(FlowOrphan)));
    if (block == nullptr) return nullptr;
    FlowOrphanBlock* nb = static_cast<FlowOrphanBlock*>(block);
    nb->older = b;
    nb->entries = reinterpret_cast<FlowOrphan*>(nb + 1);
    nb->used = 0;
    nb->capacity = capacity;
    g->orphanBlocks = b = nb;
  }
  return &b->entries[b->used++];
}

// Makes node i an orphan at the front (augmentation) or back (adoption) of
// the list. False without memory.
bool fmSetOrphan(CvxMemHandle mem, FlowGraph* g, int32_t i, bool front) {
  FlowOrphan* e = fmNewOrphan(mem, g);
  if (e == nullptr) return false;
  g->nodes[i].parent = FM_FLOW_ORPHAN;
  e->node = i;
  if (front) {
    e->next = g->orphanFirst;
    g->orphanFirst = e;
    if (g->orphanLast == nullptr) g->orphanLast = e;
  } else {
    e->next = nullptr;
    if (g->orphanLast != nullptr) {
      g->orphanLast->next = e;
    } else {
      g->orphanFirst = e;
    }
    g->orphanLast = e;
  }
  return true;
}

// Pushes the bottleneck along the path through middle (a link from the
// source tree into the sink tree). False without orphan memory.
bool fmAugment(CvxMemHandle mem, FlowGraph* g, int32_t middle) {
  FlowNode* nodes = g->nodes;
  FlowLink* links = g->links;
  int32_t bottleneck = links[middle].rCap;
  int32_t i = links[links[middle].sister].head;
  for (int32_t a; (a = nodes[i].parent) != FM_FLOW_TERMINAL; i = links[a].head) {
    const int32_t c = links[links[a].sister].rCap;
    if (bottleneck > c) bottleneck = c;
  }
  if (bottleneck > nodes[i].trCap) bottleneck = nodes[i].trCap;
  i = links[middle].head;
  for (int32_t a; (a = nodes[i].parent) != FM_FLOW_TERMINAL; i = links[a].head) {
    if (bottleneck > links[a].rCap) bottleneck = links[a].rCap;
  }
  if (bottleneck > -nodes[i].trCap) bottleneck = -nodes[i].trCap;

  bool ok = true;
  links[links[middle].sister].rCap += bottleneck;
  links[middle].rCap -= bottleneck;
  i = links[links[middle].sister].head;
  for (int32_t a; (a = nodes[i].parent) != FM_FLOW_TERMINAL;) {
    links[a].rCap += bottleneck;
    links[links[a].sister].rCap -= bottleneck;
    const int32_t parentNode = links[a].head;
    if (links[links[a].sister].rCap == 0) ok = fmSetOrphan(mem, g, i, true) && ok;
    i = parentNode;
  }
  nodes[i].trCap -= bottleneck;
  if (nodes[i].trCap == 0) ok = fmSetOrphan(mem, g, i, true) && ok;
  i = links[middle].head;
  for (int32_t a; (a = nodes[i].parent) != FM_FLOW_TERMINAL;) {
    links[links[a].sister].rCap += bottleneck;
    links[a].rCap -= bottleneck;
    const int32_t parentNode = links[a].head;
    if (links[a].rCap == 0) ok = fmSetOrphan(mem, g, i, true) && ok;
    i = parentNode;
  }
  nodes[i].trCap += bottleneck;
  if (nodes[i].trCap == 0) ok = fmSetOrphan(mem, g, i, true) && ok;
  g->flow += bottleneck;
  return ok;
}

// Looks for a new parent of orphan i in its own tree: a neighbour joined by
// a link that can carry flow toward i's terminal side and whose parent
// chain reaches a terminal, the one with the shortest chain. Walked chains
// are marked with the current time and their distances. Without one, i
// becomes free: same-tree neighbours that could grow into it are queued
// and its children become orphans at the back of the list.
bool fmProcessOrphan(CvxMemHandle mem, FlowGraph* g, int32_t i) {
  FlowNode* nodes = g->nodes;
  FlowLink* links = g->links;
  const bool sink = fmInSink(nodes[i]);
  // The link a0 from i to j carries flow into i's tree: for the source tree
  // j -> i (the sister), for the sink tree i -> j itself.
  auto canCarry = [&](int32_t a0) {
    return sink ? links[a0].rCap > 0 : links[links[a0].sister].rCap > 0;
  };
  int32_t best = -1, dMin = kFmInfiniteDist;
  for (int32_t a0 = nodes[i].firstLink; a0 >= 0; a0 = links[a0].next) {
    if (!canCarry(a0)) continue;
    int32_t j = links[a0].head;
    if (fmInSink(nodes[j]) != sink || nodes[j].parent == FM_FLOW_FREE) continue;
    int32_t d = 0;
    for (;;) {
      if (nodes[j].timeStamp == g->time) {
        d += nodes[j].dist;
        break;
      }
      const int32_t a = nodes[j].parent;
      ++d;
      if (a == FM_FLOW_TERMINAL) {
        nodes[j].timeStamp = g->time;
        nodes[j].dist = 1;
        break;
      }
      if (a == FM_FLOW_ORPHAN) {
        d = kFmInfiniteDist;
        break;
      }
      j = links[a].head;
    }
    if (d == kFmInfiniteDist) continue;
    if (d < dMin) {
      best = a0;
      dMin = d;
    }
    for (j = links[a0].head; nodes[j].timeStamp != g->time; j = links[nodes[j].parent].head) {
      nodes[j].timeStamp = g->time;
      nodes[j].dist = d--;
    }
  }
  if (best >= 0) {
    nodes[i].parent = best;
    nodes[i].timeStamp = g->time;
    nodes[i].dist = dMin + 1;
    return true;
  }
  nodes[i].parent = FM_FLOW_FREE;
  bool ok = true;
  for (int32_t a0 = nodes[i].firstLink; a0 >= 0; a0 = links[a0].next) {
    const int32_t j = links[a0].head;
    const int32_t a = nodes[j].parent;
    if (fmInSink(nodes[j]) != sink || a == FM_FLOW_FREE) continue;
    if (canCarry(a0)) fmSetActive(g, j);
    if (a != FM_FLOW_TERMINAL && a != FM_FLOW_ORPHAN && links[a].head == i) {
      ok = fmSetOrphan(mem, g, j, false) && ok;
    }
  }
  return ok;
}

// Adopts every orphan in list order.
bool fmAdopt(CvxMemHandle mem, FlowGraph* g) {
  bool ok = true;
  while (FlowOrphan* e = g->orphanFirst) {
    g->orphanFirst = e->next;
    if (g->orphanFirst == nullptr) g->orphanLast = nullptr;
    const int32_t i = e->node;
    e->next = g->orphanFree;
    g->orphanFree = e;
    ok = fmProcessOrphan(mem, g, i) && ok;
  }
  return ok;
}

// Grows the tree of node i over its links; returns the link from the
// source tree into the sink tree where the trees meet, or -1.
int32_t fmGrow(FlowGraph* g, int32_t i) {
  FlowNode* nodes = g->nodes;
  FlowLink* links = g->links;
  FlowNode& n = nodes[i];
  const bool sink = fmInSink(n);
  for (int32_t a = n.firstLink; a >= 0; a = links[a].next) {
    // The source tree grows along residual links, the sink tree against them.
    if ((sink ? links[links[a].sister].rCap : links[a].rCap) == 0) continue;
    const int32_t j = links[a].head;
    FlowNode& m = nodes[j];
    if (m.parent == FM_FLOW_FREE) {
      m.flags = sink ? FM_FLOW_SINK_TREE : 0u;
      m.parent = links[a].sister;
      m.timeStamp = n.timeStamp;
      m.dist = n.dist + 1;
      fmSetActive(g, j);
    } else if (fmInSink(m) != sink) {
      return sink ? links[a].sister : a;
    } else if (m.timeStamp <= n.timeStamp && m.dist > n.dist) {
      // A shorter way to the terminal through i.
      m.parent = links[a].sister;
      m.timeStamp = n.timeStamp;
      m.dist = n.dist + 1;
    }
  }
  return -1;
}

}  // namespace

int32_t fmFlowCreate(CvxMemHandle mem, FlowGraph* g, int32_t nodes, int32_t links) {
  if (g == nullptr) return FM_ERR_NULL;
  *g = FlowGraph{};
  g->fillFirst = g->fillLast = g->serveFirst = g->serveLast = -1;
  if (nodes < 0 || links < 0) return FM_ERR_BAD_VALUE;
  if (int64_t(nodes) + 1 > FM_FLOW_NODE_LIMIT) return FM_ERR_GRAPH_TOO_LARGE;
  g->nodeCapacity = nodes + 1;
  g->linkCapacity = links;
  g->nodes = imgMemAllocZeroed<FlowNode>(mem, nodes);
  g->links = imgMemAllocZeroed<FlowLink>(mem, links);
  if (g->nodes == nullptr || g->links == nullptr) {
    fmFlowFree(mem, g);
    return FM_ERR_NOMEM;
  }
  return FM_OK;
}

void fmFlowFree(CvxMemHandle mem, FlowGraph* g) {
  if (g == nullptr) return;
  imgMemRelease(mem, g->nodes);
  imgMemRelease(mem, g->links);
  while (FlowOrphanBlock* b = g->orphanBlocks) {
    g->orphanBlocks = b->older;
    imgMemRelease(mem, b);
  }
  *g = FlowGraph{};
  g->fillFirst = g->fillLast = g->serveFirst = g->serveLast = -1;
}

int32_t fmFlowAddNode(FlowGraph* g) {
  if (g == nullptr || g->nodes == nullptr) return FM_ERR_NULL;
  if (g->nodeCount >= g->nodeCapacity - 1) return FM_ERR_BAD_VALUE;
  const int32_t i = g->nodeCount++;
  g->nodes[i] = FlowNode{-1, FM_FLOW_FREE, -1, 0, 0, 0, 0u};
  return i;
}

int32_t fmFlowAddEdge(FlowGraph* g, int32_t i, int32_t j, int32_t cap, int32_t revCap) {
  if (g == nullptr || g->links == nullptr) return FM_ERR_NULL;
  if (i < 0 || i >= g->nodeCount || j < 0 || j >= g->nodeCount || cap < 0 || revCap < 0 ||
      int64_t(cap) + revCap > INT32_MAX)
    return FM_ERR_BAD_VALUE;
  if (int64_t(g->linkCount) + 1 >= g->linkCapacity) return FM_OK;
  const int32_t a = g->linkCount, b = a + 1;
  g->linkCount += 2;
  g->links[a] = FlowLink{j, g->nodes[i].firstLink, b, cap};
  g->nodes[i].firstLink = a;
  g->links[b] = FlowLink{i, g->nodes[j].firstLink, a, revCap};
  g->nodes[j].firstLink = b;
  return FM_OK;
}

int32_t fmFlowSetTlinks(FlowGraph* g, int32_t node, int32_t capSource, int32_t capSink) {
  if (g == nullptr || g->nodes == nullptr) return FM_ERR_NULL;
  if (node < 0 || node >= g->nodeCount || capSource < 0 || capSink < 0) return FM_ERR_BAD_VALUE;
  FlowNode& n = g->nodes[node];
  int64_t source = capSource, sink = capSink;
  if (n.trCap > 0) {
    source += n.trCap;
  } else {
    sink -= n.trCap;
  }
  g->flow += source < sink ? source : sink;
  n.trCap = fmSaturate(source - sink);
  return FM_OK;
}

int32_t fmFlowMaxflow(CvxMemHandle mem, FlowGraph* g) {
  if (g == nullptr || (g->nodeCount > 0 && (g->nodes == nullptr || g->links == nullptr)))
    return FM_ERR_NULL;
  if (g->nodeCapacity > FM_FLOW_NODE_LIMIT) return FM_ERR_GRAPH_TOO_LARGE;
  FlowNode* nodes = g->nodes;
  g->time = 0;
  g->fillFirst = g->fillLast = g->serveFirst = g->serveLast = -1;
  for (int32_t i = 0; i < g->nodeCount; ++i) {
    FlowNode& n = nodes[i];
    n.next = -1;
    n.timeStamp = g->time;
    if (n.trCap != 0) {
      n.flags = n.trCap < 0 ? FM_FLOW_SINK_TREE : 0u;
      n.parent = FM_FLOW_TERMINAL;
      n.dist = 1;
      fmSetActive(g, i);
    } else {
      n.parent = FM_FLOW_FREE;
    }
  }
  // The first orphan block; later entries reuse freed ones.
  FlowOrphan* first = fmNewOrphan(mem, g);
  if (first == nullptr) return FM_ERR_NOMEM;
  first->next = g->orphanFree;
  g->orphanFree = first;

  int32_t current = -1;
  for (;;) {
    int32_t i = current;
    if (i >= 0) {
      nodes[i].next = -1;
      if (nodes[i].parent == FM_FLOW_FREE) i = -1;
    }
    if (i < 0 && (i = fmNextActive(g)) < 0) break;
    const int32_t middle = fmGrow(g, i);
    ++g->time;
    if (middle < 0) {
      current = -1;
      continue;
    }
    nodes[i].next = i;  // keeps the current node out of the queue
    current = i;
    if (!fmAugment(mem, g, middle) || !fmAdopt(mem, g)) return FM_ERR_NOMEM;
  }
  return FM_OK;
}

bool fmFlowIsSink(const FlowGraph* g, int32_t node) {
  if (g == nullptr || g->nodes == nullptr || node < 0 || node >= g->nodeCount) return false;
  const FlowNode& n = g->nodes[node];
  return n.parent != FM_FLOW_FREE && fmInSink(n);
}
