// grouping.cc: the partition of window hits into classes, their grouping
// into boxes, and the merge of the boxes into the face table.
#include "facedetect/grouping.h"

#include <string.h>

#include "image/numeric.h"

namespace {

// A partition node: its parent (null for a root), its element and its rank.
// Once the unions are done a root's rank holds ~class.
struct FdPartNode {
  FdPartNode* parent;
  const void* element;
  int32_t rank;
};

FdPartNode* fdPartRoot(FdPartNode* node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

// Hangs every node on the path from node to its root directly under root.
void fdPartCompress(FdPartNode* node, FdPartNode* root) {
  while (node != root && node->parent != nullptr) {
    FdPartNode* next = node->parent;
    node->parent = root;
    node = next;
  }
}

int32_t fdSimilarPredicate(const void* a, const void* b, void*) {
  return fdBoxesSimilar(static_cast<const FdCandidate*>(a), static_cast<const FdCandidate*>(b));
}

inline bool fdInBox(int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b) {
  return x >= l && x <= r && y >= t && y <= b;
}

inline int64_t fdArea(const FdCandidate& c) { return int64_t(c.width) * c.height; }

// Area of the intersection of two boxes (0 when they do not meet).
int64_t fdIntersection(const FdCandidate& a, const FdCandidate& b) {
  int64_t w = int64_t(a.x + a.width < b.x + b.width ? a.x + a.width : b.x + b.width) -
              (a.x > b.x ? a.x : b.x);
  int64_t h = int64_t(a.y + a.height < b.y + b.height ? a.y + a.height : b.y + b.height) -
              (a.y > b.y ? a.y : b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Marks every unmarked element whose centre (x + w / 2, y + h / 2) lies in
// {l, t, r, b}, edges included.
void fdMarkInside(FdCandidate* const* items, int32_t n, int32_t* marks, int32_t l, int32_t t,
                  int32_t r, int32_t b) {
  for (int32_t i = 0; i < n; ++i) {
    const FdCandidate& c = *items[i];
    if (marks[i] == 0 && fdInBox(c.x + c.width / 2, c.y + c.height / 2, l, t, r, b)) marks[i] = 1;
  }
}

// Clears a face's square {x, y, width} from the search mask at half
// resolution: n = width / 2 bytes from column x / 2 of the rows from y / 2,
// cut at the mask's last column and row.
void fdClearFaceSquare(FdImage* mask, const FdCandidate& c) {
  const int32_t x0 = (c.x >> 1) > 0 ? c.x >> 1 : 0;
  const int32_t y0 = (c.y >> 1) > 0 ? c.y >> 1 : 0;
  int32_t n = c.width >> 1;
  if (x0 + n >= mask->width) n = mask->width - 1 - x0;
  if (y0 + n >= mask->height && mask->height - 1 - y0 < n) n = mask->height - 1 - y0;
  fdClearMaskRun(mask, x0, y0, n, y0 + n - 1);
}

// Multiplies the exported boxes by the image-to-working ratio.
void fdResultToImage(FaceDetectResult* result, float ratio) {
  for (int32_t i = 0; i < result->count; ++i) {
    FaceRect& b = result->rects[i];
    b.left = imgTruncToI32(double(float(b.left) * ratio));
    b.top = imgTruncToI32(double(float(b.top) * ratio));
    b.right = imgTruncToI32(double(float(b.right) * ratio));
    b.bottom = imgTruncToI32(double(float(b.bottom) * ratio));
  }
}

}  // namespace

int32_t fdBoxesSimilar(const FdCandidate* a, const FdCandidate* b) {
  const int32_t wa = a->width, wb = b->width;
  const int32_t large = wa <= wb ? wb : wa, small = wa <= wb ? wa : wb;
  const int32_t d = large >> 2;
  const int32_t dx = (a->x + (wa >> 1)) - (b->x + (wb >> 1));
  const int32_t dy = (a->y + (wa >> 1)) - (b->y + (wb >> 1));
  return dx <= d && dx >= -d && dy <= d && dy >= -d && large < ((3 * small) >> 1) ? 1 : 0;
}

int32_t fdSeqPartition(CvxMemHandle mem, FdSeq* seq, FdStorage* storage, FdSeq** labels,
                       FdSeqPredicate pred, void* user, int32_t flag) {
  (void)flag;
  if (labels != nullptr) *labels = nullptr;
  if (seq == nullptr || labels == nullptr || pred == nullptr) return 0;
  if (storage == nullptr) storage = seq->storage;
  if (storage == nullptr) return 0;
  FdStorage* temp = fdStorageCreateChild(storage, mem);
  if (temp == nullptr) return 0;
  const int32_t n = seq->total;
  FdSeq* nodes = fdSeqCreate(0, int32_t(sizeof(FdSeq)), int32_t(sizeof(FdPartNode)), temp, mem);
  bool ok = nodes != nullptr;
  FdSeqReader reader;
  fdSeqStartRead(seq, &reader);
  for (int32_t i = 0; i < n && ok; ++i) {
    FdPartNode node = {nullptr, fdSeqRead(&reader), 0};
    ok = fdSeqPush(nodes, &node, mem) != nullptr;
  }
  int32_t classes = 0;
  FdSeq* out = nullptr;
  if (ok) {
    // Every pair once, in both orders: the classes are those of the
    // transitive closure, whatever order the unions come in.
    FdSeqReader ri;
    fdSeqStartRead(nodes, &ri);
    for (int32_t i = 0; i < n; ++i) {
      FdPartNode* a = static_cast<FdPartNode*>(fdSeqRead(&ri));
      FdSeqReader rj = ri;
      for (int32_t j = i + 1; j < n; ++j) {
        FdPartNode* b = static_cast<FdPartNode*>(fdSeqRead(&rj));
        FdPartNode* ra = fdPartRoot(a);
        FdPartNode* rb = fdPartRoot(b);
        if (ra == rb) continue;
        if (pred(a->element, b->element, user) == 0 && pred(b->element, a->element, user) == 0)
          continue;
        FdPartNode* root = rb;
        if (ra->rank > rb->rank) {
          rb->parent = ra;
          root = ra;
        } else {
          ra->parent = rb;
          if (ra->rank == rb->rank) ++rb->rank;
        }
        fdPartCompress(a, root);
        fdPartCompress(b, root);
      }
    }
    // Classes in the order of their first element.
    out = fdSeqCreate(0, int32_t(sizeof(FdSeq)), int32_t(sizeof(int32_t)), storage, mem);
    ok = out != nullptr;
    fdSeqStartRead(nodes, &ri);
    for (int32_t i = 0; i < n && ok; ++i) {
      FdPartNode* root = fdPartRoot(static_cast<FdPartNode*>(fdSeqRead(&ri)));
      if (root->rank >= 0) root->rank = ~classes++;
      int32_t label = ~root->rank;
      ok = fdSeqPush(out, &label, mem) != nullptr;
    }
  }
  fdStorageRelease(&temp, mem);
  if (!ok) return 0;
  *labels = out;
  return classes;
}

void fdGroupCandidates(CvxMemHandle mem, FdSeq* cands, FdSeq* confirmed, int32_t* group,
                       FdSeq** others) {
  if (cands == nullptr || cands->total == 0 || group == nullptr) return;
  const int32_t g = *group;
  const int32_t lo = 16 * g - 1, hi = 16 * g + 4;
  FdSeq* rest = others != nullptr ? *others : nullptr;
  FdSeqReader reader;
  if (rest != nullptr) {
    fdSeqClear(rest);
    fdSeqStartRead(cands, &reader);
    for (int32_t i = 0; i < cands->total; ++i) {
      const FdCandidate* c = static_cast<const FdCandidate*>(fdSeqRead(&reader));
      if (c->viewClass < lo || c->viewClass > hi) fdSeqPush(rest, c, mem);
    }
  }
  // The labels live on a storage of their own, so that nothing of the
  // partition stays in the candidates' storage.
  FdStorage* labelStorage = fdStorageCreateChild(cands->storage, mem);
  if (labelStorage == nullptr) return;
  FdSeq* labels = nullptr;
  const int32_t classes =
      fdSeqPartition(mem, cands, labelStorage, &labels, fdSimilarPredicate, nullptr, 0);
  // Per class: best score, class, sums of x, y and widths (twice), hits.
  FdCandidate* acc = nullptr;
  if (classes > 0 && int64_t(classes + 1) * int64_t(sizeof(FdCandidate)) <= int64_t(kFdAllocMax))
    acc = static_cast<FdCandidate*>(fdAlloc(uint32_t(classes + 1) * sizeof(FdCandidate), mem));
  if (acc == nullptr) {
    fdStorageRelease(&labelStorage, mem);
    return;
  }
  memset(acc, 0, sizeof(FdCandidate) * size_t(classes + 1));
  FdSeqReader labelReader;
  fdSeqStartRead(cands, &reader);
  fdSeqStartRead(labels, &labelReader);
  for (int32_t i = 0; i < cands->total; ++i) {
    const FdCandidate* c = static_cast<const FdCandidate*>(fdSeqRead(&reader));
    const int32_t label = *static_cast<const int32_t*>(fdSeqRead(&labelReader));
    if (c->viewClass < lo || c->viewClass > hi) continue;
    FdCandidate& a = acc[label];
    a.hits += 1;
    if (a.viewClass != lo) a.viewClass = c->viewClass == 16 * g ? lo : c->viewClass;
    a.x += c->x;
    a.y += c->y;
    a.width += c->width;
    a.height += c->width;
    if (c->score > a.score) a.score = c->score;
  }
  fdSeqClear(labels);
  fdSeqClear(cands);
  for (int32_t k = 0; k < classes; ++k) {
    FdCandidate a = acc[k];
    const int32_t n = a.hits;
    if (n >= 2) {
      // Rounded means of the sums.
      const int32_t s = (n + 2 * a.width) / (2 * n);
      FdCandidate box = {a.score, a.viewClass, (n + 2 * a.x) / (2 * n), (n + 2 * a.y) / (2 * n),
                         s, s, n};
      fdSeqPush(confirmed, &box, mem);
    } else if (n == 1) {
      fdSeqPush(cands, &a, mem);
    }
  }
  if (rest != nullptr) {
    fdSeqStartRead(rest, &reader);
    for (int32_t i = 0; i < rest->total; ++i) fdSeqPush(cands, fdSeqRead(&reader), mem);
  }
  fdFree(&acc, mem);
  fdStorageRelease(&labelStorage, mem);
}

void fdClearMaskRun(FdImage* mask, int32_t x0, int32_t y0, int32_t n, int32_t yEnd) {
  if (mask == nullptr || n <= 0 || x0 >= mask->width) return;
  if (x0 < 0) {
    n += x0;
    x0 = 0;
  }
  if (x0 + n > mask->width) n = mask->width - x0;
  if (n <= 0) return;
  if (y0 < 0) y0 = 0;
  if (yEnd > mask->height) yEnd = mask->height;
  for (int32_t y = y0; y < yEnd; ++y) memset(mask->data + int64_t(y) * mask->step + x0, 0, size_t(n));
}

bool fdBoxWorkAlloc(FdBoxWork* work, int32_t n, CvxMemHandle mem) {
  memset(work, 0, sizeof(FdBoxWork));
  if (n < 1) return true;
  const int64_t bytes = int64_t(n) * int64_t(3 * sizeof(int32_t) + sizeof(FdCandidate*));
  if (bytes > int64_t(kFdAllocMax)) return false;
  uint8_t* block = static_cast<uint8_t*>(fdAlloc(uint32_t(bytes), mem));
  if (block == nullptr) return false;
  memset(block, 0, size_t(bytes));
  // Pointers first: the block is 32-byte aligned.
  work->items = reinterpret_cast<FdCandidate**>(block);
  work->marks = reinterpret_cast<int32_t*>(block + sizeof(FdCandidate*) * size_t(n));
  work->queue = work->marks + n;
  work->best = work->queue + n;
  work->capacity = n;
  return true;
}

void fdBoxWorkFree(FdBoxWork* work, CvxMemHandle mem) {
  fdFree(&work->items, mem);
  work->marks = work->queue = work->best = nullptr;
  work->capacity = 0;
}

int32_t fdBoxWorkGather(FdBoxWork* work, FdSeq* seq) {
  int32_t n = seq->total < work->capacity ? seq->total : work->capacity;
  FdSeqReader reader;
  fdSeqStartRead(seq, &reader);
  for (int32_t i = 0; i < n; ++i) work->items[i] = static_cast<FdCandidate*>(fdSeqRead(&reader));
  return n;
}

bool fdClusterBoxes(FdBoxWork* work, int32_t n, int32_t overlapWeight, int32_t group, FdSeq* out,
                    CvxMemHandle mem) {
  FdCandidate* const* items = work->items;
  int32_t* label = work->marks;
  memset(label, 0, sizeof(int32_t) * size_t(n));
  // b joins a's cluster when their areas differ by at most a factor 4 and
  // they overlap enough; the passes of the rule reach the closure, which a
  // queue of members reaches as well.
  auto joins = [&](const FdCandidate& a, const FdCandidate& b) {
    const int64_t aa = fdArea(a), ab = fdArea(b);
    const int64_t large = aa > ab ? aa : ab, small = aa > ab ? ab : aa;
    if (small <= 0 || large / small > 4) return false;
    const int64_t inter = overlapWeight * fdIntersection(a, b);
    return inter > 3 * aa || inter > 3 * ab;
  };
  int32_t labels = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (label[i] != 0) continue;
    label[i] = ++labels;
    int32_t head = 0, tail = 0;
    work->queue[tail++] = i;
    while (head < tail) {
      const FdCandidate& a = *items[work->queue[head++]];
      for (int32_t b = 0; b < n; ++b)
        if (label[b] == 0 && joins(a, *items[b])) {
          label[b] = labels;
          work->queue[tail++] = b;
        }
    }
  }
  // Per label the member with the most hits; among equal hits a later one
  // wins when it is small in group 1, or else when it scores higher.
  int32_t* best = work->best;
  for (int32_t k = 0; k < labels; ++k) best[k] = -1;
  for (int32_t i = 0; i < n; ++i) {
    int32_t& b = best[label[i] - 1];
    const FdCandidate& c = *items[i];
    if (b < 0 || c.hits > items[b]->hits ||
        (c.hits == items[b]->hits && ((c.width <= 24 && group == 1) || c.score > items[b]->score)))
      b = i;
  }
  bool ok = true;
  for (int32_t k = 0; k < labels; ++k) ok &= fdSeqPush(out, items[best[k]], mem) != nullptr;
  return ok;
}

bool fdDropContainedBoxes(FdBoxWork* work, int32_t n, FdSeq* out, CvxMemHandle mem) {
  bool ok = true;
  for (int32_t i = 0; i < n; ++i) {
    const FdCandidate& a = *work->items[i];
    bool contained = false;
    for (int32_t j = 0; j < n && !contained; ++j) {
      const FdCandidate& b = *work->items[j];
      contained = j != i && fdArea(b) > 4 * fdArea(a) && b.x < a.x && b.y < a.y &&
                  a.x + a.width < b.x + b.width && a.y + a.height < b.y + b.height;
    }
    if (!contained) ok &= fdSeqPush(out, &a, mem) != nullptr;
  }
  return ok;
}

int32_t fdTakeBest(FdBoxWork* work, int32_t n) {
  int32_t best = -1;
  for (int32_t i = 0; i < n; ++i)
    if (work->marks[i] == 2 && (best < 0 || work->items[i]->score > work->items[best]->score))
      best = i;
  if (best >= 0) work->marks[best] = 0;
  return best;
}

void fdWriteFace(FdFaceTable* faces, const FdCandidate& c) {
  const int32_t slot = faces->count;
  faces->flags[slot] = 1;
  faces->values[slot] = 0;
  faces->rects[slot] = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
  faces->classes[slot] = c.viewClass;
  faces->count = slot + 1;
}

int32_t fdMergeFaces(FdFaceTable* faces, FdContext* context, FdSeq* seq, FdSeq* others,
                     CvxMemHandle mem, FaceDetectResult* result, FdFaceCallback onFaces,
                     uint32_t user) {
  if (seq == nullptr || seq->total == 0 || others == nullptr) return 0;
  const int32_t g = context->group, maxFaces = context->maxFaces;
  fdSeqClear(others);
  FdBoxWork work;
  if (!fdBoxWorkAlloc(&work, seq->total, mem)) return 0;
  int32_t n = fdBoxWorkGather(&work, seq);
  int32_t* marks = work.marks;
  int32_t full = 1, added = 0;
  // Each face found so far claims the boxes about it; one not yet verified
  // takes the best-rated of them as its box.
  for (int32_t i = 0; i < faces->count; ++i) {
    FaceRect box = faces->rects[i];
    if (faces->values[i] != 0) {
      const int32_t d = (box.right - box.left + 1) / 20;
      if (g == 1) box.bottom += d;
      if (g == 2) box.right += d;
      if (g == 3) box.left += d;
      fdMarkInside(work.items, n, marks, box.left, box.top, box.right, box.bottom);
      continue;
    }
    const int32_t W = box.right - box.left + 1;
    const float A = float(int64_t(W) * W);
    int32_t best = -1, bestRating = 0;
    for (int32_t k = 0; k < n; ++k) {
      const FdCandidate& c = *work.items[k];
      const int32_t half = c.width >> 1;
      if (marks[k] != 0 || !fdInBox(c.x + half, c.y + half, box.left, box.top, box.right, box.bottom))
        continue;
      marks[k] = 1;
      const float q = float(int64_t(c.width) * c.width) / A - 1.0f;
      const int32_t rating = imgTruncToI32(double(float(c.score) * (1.0f - q * q / 5.0f)));
      if (rating > bestRating) {
        bestRating = rating;
        best = k;
      }
    }
    if (best < 0) {
      full = 0;
      continue;
    }
    ++added;
    FdCandidate& e = *work.items[best];
    const int64_t w2 = int64_t(e.width) * e.width, a2 = int64_t(W) * W;
    if (2 * w2 < a2 || w2 > 2 * a2) {
      e.x += (e.width >> 1) - (W >> 1);
      e.y += (e.width >> 1) - (W >> 1);
      e.width = e.height = W;
    }
    faces->flags[i] = 1;
    faces->rects[i] = {e.x, e.y, e.x + e.width - 1, e.y + e.height - 1};
    int32_t l = e.x, t = e.y, r = e.x + e.width, b = e.y + e.height;
    const int32_t d = e.width / 3;
    if (g == 1) b += d;
    if (g == 2) r += d;
    if (g == 3) l -= d, r += d;
    fdMarkInside(work.items, n, marks, l, t, r, b);
  }
  for (int32_t k = 0; k < n; ++k)
    if (marks[k] == 0) fdSeqPush(others, work.items[k], mem);
  fdSeqClear(seq);
  FdSeqReader reader;
  if (faces->count == maxFaces) {
    fdSeqStartRead(others, &reader);
    for (int32_t k = 0; k < others->total; ++k) fdSeqPush(seq, fdSeqRead(&reader), mem);
  } else if (others->total > 0) {
    // What no face claimed: clustered, contained boxes dropped, the best
    // added while the table has room.
    n = fdBoxWorkGather(&work, others);
    fdClusterBoxes(&work, n, 5, g, seq, mem);
    fdSeqClear(others);
    n = fdBoxWorkGather(&work, seq);
    fdDropContainedBoxes(&work, n, others, mem);
    n = fdBoxWorkGather(&work, others);
    for (int32_t k = 0; k < n; ++k) marks[k] = g == 1 || work.items[k]->hits > 1 ? 2 : 1;
    while (faces->count < maxFaces) {
      const int32_t k = fdTakeBest(&work, n);
      if (k < 0) break;
      ++added;
      const FdCandidate& c = *work.items[k];
      const int32_t slot = faces->count;
      fdWriteFace(faces, c);
      // Three hits or more count as verified.
      if (c.hits > 2) {
        fdClearFaceSquare(context->halfImage, c);
        faces->values[slot] = 1;
      }
    }
    fdSeqClear(seq);
    for (int32_t k = 0; k < n; ++k)
      if (marks[k] != 0) fdSeqPush(seq, work.items[k], mem);
  }
  if (full == 1) full = faces->count >= maxFaces ? 1 : 0;
  fdBoxWorkFree(&work, mem);
  if (added > 0 && onFaces != nullptr && result != nullptr) {
    fdExportFaces(result, faces);
    fdResultToImage(result, context->ratio);
    onFaces(result, user);
  }
  return full;
}
