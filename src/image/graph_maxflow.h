// graph_maxflow.h: minimum cut on the 4-connected pixel grid by the
// Boykov-Kolmogorov augmenting-path algorithm (two search trees, an active
// queue, adoption of orphans). Nodes live in blocks of 8 x 8 and find their
// neighbours by index arithmetic; the neighbour order, the queue and stack
// disciplines and the time-stamp origin test are fixed, so that the same
// minimum cut is found on every platform.
#ifndef IMAGE_GRAPH_MAXFLOW_H_
#define IMAGE_GRAPH_MAXFLOW_H_

#include <stdint.h>

#include "platform/corvex.h"

// Direction codes of the neighbour arithmetic and of parentDir.
enum {
  FLT_GRID_RIGHT = 0,
  FLT_GRID_LEFT = 1,
  FLT_GRID_UP = 2,
  FLT_GRID_DOWN = 3,
  FLT_GRID_NO_PARENT = 4,  // free node or orphan
  FLT_GRID_TERMINAL = 5    // linked to its terminal (a tree root)
};

// Direction arguments of fltGridGraphSetEdge.
enum {
  FLT_GRID_EDGE_RIGHT = 1,
  FLT_GRID_EDGE_DOWN = 2
};

// Tree membership of a node.
enum {
  FLT_GRID_FREE = 0,
  FLT_GRID_SOURCE = 1,
  FLT_GRID_SINK = 2
};

// The solver's state. Every array has nodeCount entries (the seed list too:
// a node set twice keeps its first place, so it never holds more) and all
// live in one 64-byte aligned, zeroed block.
struct GridGraph {
  uint8_t* parentDir;    // FLT_GRID_RIGHT..DOWN: the node is that neighbour of its parent
  uint8_t* tree;         // FLT_GRID_FREE, _SOURCE or _SINK
  uint32_t* parent;      // index of the parent node
  uint32_t* termCap;     // residual terminal link: to the source (source tree) or sink
  uint32_t* capRight;    // residual capacity of the edge to the right neighbour
  uint32_t* capLeft;
  uint32_t* capUp;
  uint32_t* capDown;
  uint32_t* stamp;       // time of the last successful origin test through the node
  uint32_t* nextActive;  // queue link: 0 not queued, 1 end; node 0 is the head
  uint32_t* seeds;       // terminal-linked nodes in the order set; later each adoption's freed nodes
  uint32_t* orphans;     // orphan stack, last in first out
  uint32_t seedCount;
  uint32_t orphanCount;
  uint32_t current;      // node being grown from
  uint32_t queueTail;    // last queued node
  uint32_t time;         // augmentation counter
  uint32_t nodeCount;    // N, a multiple of 64
  int32_t width;         // pixels
  int32_t height;
  int32_t paddedWidth;   // 8 x blocksPerRow columns
  int32_t rows;          // padded rows, a multiple of 8
  int32_t blocksPerRow;
  int32_t blockStepDown;  // 64 x blocksPerRow - 56: from the bottom row of a block to the next block row
  void* block;           // the allocation
};

// Lays out the graph of a width x height image in one zeroed block of
// 42 N + 64 bytes (N nodes). 0; 2 null record or negative size; 4 memory (or
// a graph too large to index), g cleared.
int32_t fltGridGraphInit(GridGraph* g, CvxMemHandle mem, int32_t width, int32_t height);

// Node index of pixel (x, y), 0 <= x < width, 0 <= y < height: padded position
// (x + 1, y + 1) in its 8 x 8 block. Inline: graph set-up calls it per pixel.
inline uint32_t fltGridGraphNode(const GridGraph* g, int32_t x, int32_t y) {
  const uint32_t X = uint32_t(x) + 1;
  const uint32_t Y = uint32_t(y) + 1;
  return ((Y >> 3) * uint32_t(g->blocksPerRow) + (X >> 3)) * 64 + (Y & 7) * 8 + (X & 7);
}

// Links a pixel node to a terminal with the difference of the two capacities
// (to the source when capSource is larger, to the sink when capSink is);
// equal capacities change nothing. A later call replaces the setting but
// keeps the node's first place in the seed list. Non-pixel nodes are ignored.
void fltGridGraphSetTerminal(GridGraph* g, uint32_t node, uint32_t capSource, uint32_t capSink);

// fltGridGraphSetTerminal without the checks, for a node known to be a
// pixel's (fltGridGraphNode of a pixel inside the image). Inline: graph
// set-up calls it per pixel.
inline void fltGridGraphLinkPixel(GridGraph* g, uint32_t node, uint32_t capSource,
                                  uint32_t capSink) {
  if (capSource == capSink) return;
  if (capSource > capSink) {
    g->termCap[node] = capSource - capSink;
    g->tree[node] = FLT_GRID_SOURCE;
  } else {
    g->termCap[node] = capSink - capSource;
    g->tree[node] = FLT_GRID_SINK;
  }
  // Only terminal setting marks a node FLT_GRID_TERMINAL before the run, so
  // the mark says whether the node already stands in the seed list.
  if (g->parentDir[node] != FLT_GRID_TERMINAL) g->seeds[g->seedCount++] = node;
  g->parentDir[node] = FLT_GRID_TERMINAL;
}

// dir FLT_GRID_EDGE_RIGHT: edge node -> right neighbour gets cap, the reverse
// revCap; FLT_GRID_EDGE_DOWN: the same with the lower neighbour. Other
// directions, and edges that do not join two pixels, are ignored.
void fltGridGraphSetEdge(GridGraph* g, uint32_t node, int32_t dir, uint32_t cap, uint32_t revCap);

// Runs the maximum flow once; returns 0. Afterwards the trees describe a
// minimum cut.
int32_t fltGridGraphMaxFlow(GridGraph* g);

// Side of the cut: 1 for the sink tree, 0 for the source tree and free nodes.
// Inline: the output of a cut reads it per pixel.
inline int32_t fltGridGraphSide(const GridGraph* g, uint32_t node) {
  if (g == nullptr || g->block == nullptr || node >= g->nodeCount) return 0;
  return (g->tree[node] & 3) == FLT_GRID_SINK ? 1 : 0;
}

// Residual capacity from node towards its neighbour in direction d
// (FLT_GRID_RIGHT..DOWN); for inspection.
uint32_t fltGridGraphResidual(const GridGraph* g, uint32_t node, int32_t d);

// Neighbour of node in direction d by index arithmetic alone.
uint32_t fltGridGraphNeighbour(const GridGraph* g, uint32_t node, int32_t d);

// Frees the block and clears the record; null or unallocated records are ignored.
void fltGridGraphFree(CvxMemHandle mem, GridGraph* g);

#endif  // IMAGE_GRAPH_MAXFLOW_H_
