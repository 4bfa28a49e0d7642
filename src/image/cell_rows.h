// cell_rows.h: the fast form of one row's bilinear expansion from a coarse
// grid whose node columns lie 2^k pixels apart, shared by the enlargement's
// row functions and the band renderers' grid expanders.
//
// The reference loops work cell by cell: along both node rows first, then
// down, (V + i S) >> 2k with V and S made from the cell's four nodes. Here
// the two node rows are blended down first, one value per node column,
//   L[i] = a_i 2^k + fy (p_i - a_i)   (a upper, p lower),
// and the column at fraction fx of cell i is
//   (L[i] 2^k + fx (L[i + 1] - L[i])) >> 2k,
// the same integer: both are the exact sum (2^k - fx)(2^k - fy) a_i +
// fx (2^k - fy) a_(i+1) + (2^k - fx) fy p_i + fx fy p_(i+1) before the
// arithmetic shift, and no term leaves 32 bits for 8-bit and 16-bit nodes
// (k <= 7), nor for 32-bit nodes below 2^(29 - 2k) (imgCellNodesFit). The
// result is a weighted mean of nodes, so it fits the node type. Whole cells
// of 16-bit and 32-bit outputs are expanded by the cell kernels of
// image_row.h (SSE2, NEON, or their plain loop), of 8-bit ones by a loop
// the compiler vectorises (k = 3 and 5 known when compiling).
#ifndef IMAGE_CELL_ROWS_H_
#define IMAGE_CELL_ROWS_H_

#include <stdint.h>

#include "image/image_row.h"

// Cells of one piece: their blended node values live on the stack.
constexpr int32_t kImgCellPiece = 256;

// Column fx of a cell from its blended node values l0 and l1.
template <typename Out>
inline Out imgCellColumn(int32_t l0, int32_t l1, int32_t fx, int32_t k) {
  return Out((l0 * (1 << k) + fx * (l1 - l0)) >> (2 * k));
}

// Whole cells: 2^k columns of each of cells cells from l (cells + 1
// values). K > 0 is k known when compiling.
template <typename Out, int32_t K>
inline void imgCellExpandWhole(const int32_t* l, int32_t cells, int32_t k, Out* out) {
  if constexpr (K > 0) k = K;
  const int32_t one = 1 << k, shift = 2 * k;
  for (int32_t i = 0; i < cells; ++i) {
    const int32_t base = l[i] * one;
    const int32_t d = l[i + 1] - l[i];
    Out* o = out + i * one;
    for (int32_t j = 0; j < one; ++j) o[j] = Out((base + j * d) >> shift);
  }
}

template <typename Out>
inline void imgCellExpandCells(const int32_t* l, int32_t cells, int32_t k, Out* out) {
  if constexpr (sizeof(Out) == 2) {
    // Values of signed 16-bit nodes (imgCellRow), stored with the bits an
    // unsigned output shares.
    imgCellExpand16Row(l, cells, k, reinterpret_cast<int16_t*>(out), true);
    return;
  } else if constexpr (sizeof(Out) == 4) {
    imgCellExpand32Row(l, cells, k, reinterpret_cast<int32_t*>(out), true);
    return;
  }
  if (k == 3) {
    imgCellExpandWhole<Out, 3>(l, cells, k, out);
  } else if (k == 5) {
    imgCellExpandWhole<Out, 5>(l, cells, k, out);
  } else {
    imgCellExpandWhole<Out, 0>(l, cells, k, out);
  }
}

// Whether 32-bit nodes lo .. hi - 1 of both rows lie below 2^(29 - 2k) in
// magnitude, so that every term of the 32-bit form stays below 2^31.
inline bool imgCellNodesFit(const int32_t* upper, const int32_t* lower, int32_t lo, int32_t hi,
                            int32_t k) {
  const int32_t limit = int32_t((int64_t(1) << (29 - 2 * k)) - 1);
  int32_t bad = 0;
  for (int32_t i = lo; i < hi; ++i) {
    bad |= int32_t(upper[i] > limit) | int32_t(upper[i] < -limit) | int32_t(lower[i] > limit) |
           int32_t(lower[i] < -limit);
  }
  return bad == 0;
}

// Writes count columns to out, the first at fraction fx0 (0 .. 2^k - 1) of
// cell i0, the others following across the cells; cell i lies between node
// columns i and i + 1, each held to 0 .. nodes - 1. Before each piece's
// columns are written, cells(l, first, n) sees the blended values of the
// piece's n cells (first the cell index; l holds n + 1 values). For k up to
// 5 every piece is expanded in whole groups of eight cells into a buffer on
// the stack (the vectorised loop needs no remainder) and its columns copied
// out; larger cells are expanded in place.
template <typename Node, typename Out, typename Cells>
void imgCellRow(const Node* upper, const Node* lower, int32_t nodes, int32_t i0, int32_t fx0,
                int32_t count, int32_t fy, int32_t k, Out* out, Cells cells) {
  // The 16-bit cell kernels narrow with signed saturation: their values
  // must be those of signed 16-bit nodes.
  static_assert(sizeof(Out) != 2 || (sizeof(Node) == 2 && Node(-1) < Node(0)),
                "16-bit output needs signed 16-bit nodes");
  constexpr int32_t kGroup = 8;
  constexpr int32_t kBufferShift = 5;
  constexpr int32_t kPieceColumns = 2048;
  const int32_t one = 1 << k;
  const int32_t last = nodes - 1;
  const bool buffered = k <= kBufferShift;
  // Cells of one piece: kPieceColumns columns, at least one cell and at
  // most kImgCellPiece (a multiple of kGroup).
  int32_t pieceCells = kPieceColumns >> k;
  if (pieceCells < 1) pieceCells = 1;
  if (pieceCells > kImgCellPiece) pieceCells = kImgCellPiece;
  int32_t l[kImgCellPiece + 1];
  Out buffer[kPieceColumns];
  auto blended = [&](int32_t node) {
    return int32_t(upper[node]) * one + fy * (int32_t(lower[node]) - int32_t(upper[node]));
  };
  int32_t i = i0, fx = fx0;
  while (count > 0) {
    const int64_t need = (int64_t(fx) + count + one - 1) >> k;
    const int32_t n = need < pieceCells ? int32_t(need) : pieceCells;
    // Node columns i .. i + n: those inside the row blended in one loop,
    // those beyond either end take the end node's value.
    const int32_t inLo = i < 0 ? (-i < n + 1 ? -i : n + 1) : 0;
    int32_t inHi = last - i + 1;
    if (inHi > n + 1) inHi = n + 1;
    if (inHi < inLo) inHi = inLo;
    if (inLo > 0) {
      const int32_t v = blended(0);
      for (int32_t m = 0; m < inLo; ++m) l[m] = v;
    }
    const Node* u = upper + i;
    const Node* d = lower + i;
    for (int32_t m = inLo; m < inHi; ++m) {
      l[m] = int32_t(u[m]) * one + fy * (int32_t(d[m]) - int32_t(u[m]));
    }
    if (inHi < n + 1) {
      const int32_t v = blended(last);
      for (int32_t m = inHi; m < n + 1; ++m) l[m] = v;
    }
    cells(l, i, n);
    // The columns of this piece: the rest of cell 0 from fx, whole cells,
    // and the start of a last cell.
    int32_t c = n * one - fx;
    if (c > count) c = count;
    if (buffered) {
      const int32_t groups = (n + kGroup - 1) / kGroup * kGroup;
      for (int32_t m = n + 1; m <= groups; ++m) l[m] = l[n];
      imgCellExpandCells(l, groups, k, buffer);
      for (int32_t j = 0; j < c; ++j) out[j] = buffer[fx + j];
    } else {
      int32_t done = 0;
      int32_t cell = 0;
      if (fx > 0) {
        const int32_t head = one - fx < c ? one - fx : c;
        for (int32_t j = 0; j < head; ++j) out[j] = imgCellColumn<Out>(l[0], l[1], fx + j, k);
        done = head;
        cell = 1;
      }
      const int32_t whole = (c - done) >> k;
      imgCellExpandCells(l + cell, whole, k, out + done);
      done += whole * one;
      cell += whole;
      for (int32_t j = 0; done < c; ++j, ++done) {
        out[done] = imgCellColumn<Out>(l[cell], l[cell + 1], j, k);
      }
    }
    out += c;
    count -= c;
    i += n;
    fx = 0;
  }
}

// The same without a look at the cells.
template <typename Node, typename Out>
inline void imgCellRow(const Node* upper, const Node* lower, int32_t nodes, int32_t i0,
                       int32_t fx0, int32_t count, int32_t fy, int32_t k, Out* out) {
  imgCellRow(upper, lower, nodes, i0, fx0, count, fy, k, out,
             [](const int32_t*, int32_t, int32_t) {});
}

#endif  // IMAGE_CELL_ROWS_H_
