// maxflow.h: minimum s-t cut by the Boykov-Kolmogorov augmenting-path
// algorithm: a search tree grows from each terminal, paths found between
// the trees are augmented, and the nodes they cut off are re-adopted or
// freed. Nodes and links are flat arrays addressed by index. The orders of
// the link lists, the active queue, the orphan list and the time stamps
// fix which of several equal-cost cuts comes out.
#ifndef FACEMASK_MAXFLOW_H_
#define FACEMASK_MAXFLOW_H_

#include <stdint.h>

#include "platform/corvex.h"

// Largest node capacity plus one that the max-flow accepts.
constexpr int32_t FM_FLOW_NODE_LIMIT = 81921;

// FlowNode.parent besides a link index.
enum {
  FM_FLOW_FREE = -1,      // in no tree
  FM_FLOW_TERMINAL = -2,  // a tree root, linked to its terminal
  FM_FLOW_ORPHAN = -3     // cut off from its tree, waiting for adoption
};

constexpr uint32_t FM_FLOW_SINK_TREE = 1u;  // FlowNode.flags: in (or last in) the sink tree

struct FlowNode {
  int32_t firstLink;  // first outgoing link, -1 for none
  int32_t parent;     // link to the parent, or FM_FLOW_FREE / _TERMINAL / _ORPHAN
  int32_t next;       // next active node, -1 not active, itself when last
  int32_t dist;       // distance to the terminal as last marked
  int32_t trCap;      // residual terminal capacity: > 0 to the source, < 0 to the sink
  int32_t timeStamp;  // time at which dist was marked
  uint32_t flags;     // FM_FLOW_SINK_TREE
};

struct FlowLink {
  int32_t head;    // node the link points to
  int32_t next;    // next link of the same tail node, -1 for none
  int32_t sister;  // the reverse link
  int32_t rCap;    // residual capacity
};

// An orphan list entry, from blocks that live as long as the graph.
struct FlowOrphan {
  int32_t node;
  FlowOrphan* next;
};
struct FlowOrphanBlock;

struct FlowGraph {
  int32_t nodeCount;  // nodes in use
  int32_t linkCount;  // links in use
  FlowNode* nodes;
  FlowLink* links;
  int32_t nodeCapacity;  // node capacity plus one
  int32_t linkCapacity;
  int32_t fillFirst;  // active list being filled (-1 when empty)
  int32_t fillLast;
  int32_t serveFirst;  // active list being served
  int32_t serveLast;
  int32_t time;  // growth counter
  int64_t flow;  // total augmented flow (terminal sums reach 2^31)
  FlowOrphan* orphanFirst;
  FlowOrphan* orphanLast;
  FlowOrphan* orphanFree;          // entries for reuse
  FlowOrphanBlock* orphanBlocks;  // newest block, chained to the older ones
};

// Clears the header and makes room for nodes nodes and links links, all
// zero. -4003 null graph, -4002 negative counts, -4007 when nodes + 1
// exceeds FM_FLOW_NODE_LIMIT (before anything is allocated), -201 memory
// (nothing left allocated).
int32_t fmFlowCreate(CvxMemHandle mem, FlowGraph* g, int32_t nodes, int32_t links);

// Frees nodes, links and orphan blocks and clears the header; null-safe.
void fmFlowFree(CvxMemHandle mem, FlowGraph* g);

// Adds a node outside every list and tree; its index, or -4003 null graph,
// -4002 when the graph is full.
int32_t fmFlowAddNode(FlowGraph* g);

// Adds the edge i -> j of capacity cap and j -> i of capacity revCap, each
// link at the front of its tail's list; nothing while the link count plus
// one is not below the link capacity. -4003 null graph, -4002 a node out of
// range, a negative capacity or two capacities whose sum passes i32.
int32_t fmFlowAddEdge(FlowGraph* g, int32_t i, int32_t j, int32_t cap, int32_t revCap);

// Adds terminal capacities to a node: its old trCap joins capSource when
// positive and capSink when negative, the flow grows by the smaller of the
// two and trCap becomes their difference (saturated to i32). -4003 null
// graph, -4002 a node out of range or a negative capacity.
int32_t fmFlowSetTlinks(FlowGraph* g, int32_t node, int32_t capSource, int32_t capSink);

// Runs the flow to its maximum. -4003 null graph, -4007 node capacity plus
// one above FM_FLOW_NODE_LIMIT, -201 when orphan storage cannot be had.
int32_t fmFlowMaxflow(CvxMemHandle mem, FlowGraph* g);

// Side of the cut after fmFlowMaxflow: true while the node belongs to the
// sink tree; free nodes (never joined, or freed during adoption) are on the
// source side.
bool fmFlowIsSink(const FlowGraph* g, int32_t node);

#endif  // FACEMASK_MAXFLOW_H_
