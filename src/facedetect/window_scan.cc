// window_scan.cc: normalisation and evaluation of windows by the kind-B
// cascades, the two scans of a level and the recording of hits.
#include "facedetect/window_scan.h"

#include "facedetect/feature_eval.h"
#include "facedetect/integral.h"
#include "image/numeric.h"

namespace {

// A pass over the first `limit` stages of a model (fewer when it has fewer);
// the full count comes back when the pass ends.
class FdStageLimit {
 public:
  FdStageLimit(FdModel* model, int32_t limit) : model_(model), saved_(model->stageCount) {
    if (limit < saved_) model_->stageCount = limit;
  }
  ~FdStageLimit() { model_->stageCount = saved_; }
  FdStageLimit(const FdStageLimit&) = delete;
  FdStageLimit& operator=(const FdStageLimit&) = delete;

 private:
  FdModel* model_;
  int32_t saved_;
};

// The neighbour rule of a scan: after a rejection, an entry less than
// `distance` positions on is not evaluated.
class FdSkipRule {
 public:
  explicit FdSkipRule(int32_t distance) : distance_(distance) {}
  bool skips(uint32_t pos) const {
    return rejected_ && int64_t(pos) - int64_t(last_) < distance_;
  }
  void evaluated(uint32_t pos, bool passed) {
    last_ = pos;
    rejected_ = !passed;
  }

 private:
  int32_t distance_;
  uint32_t last_ = 0;
  bool rejected_ = false;  // also: nothing evaluated yet
};

}  // namespace

int32_t fdLevelPad(const FdContext* context) {
  int32_t w = imgTruncToI32(context->workWidth / context->pyrScale);
  int32_t h = imgTruncToI32(context->workHeight / context->pyrScale);
  return w > 24 && h > 24 ? 0 : FD_LEVEL_PAD;
}

void fdNormSquare(const FdModel* model, double scale, int32_t* m, int32_t* b, int32_t* r) {
  *m = imgTruncToI32(scale + 0.5);
  *b = *m + imgTruncToI32(0.5 + (model->windowHeight - 2) * scale);
  *r = *m + imgTruncToI32(0.5 + (model->windowWidth - 2) * scale);
}

void fdSetWindowCornersB(FdModel* model, double scale) {
  if (model == nullptr || !(scale > 0.0)) return;
  int32_t m, b, r;
  fdNormSquare(model, scale, &m, &b, &r);
  int32_t p = model->integral.step / int32_t(sizeof(int16_t));
  int32_t q = model->integralSq.step / int32_t(sizeof(int32_t));
  const int32_t rows[4] = {m, m, b, b}, cols[4] = {m, r, m, r};
  for (int32_t k = 0; k < 4; ++k) {
    model->corners[k] = rows[k] * p + cols[k];
    model->cornersSq[k] = rows[k] * q + cols[k];
  }
}

void fdWindowNorms(FdModel* model, int32_t areaIndex, FdPosition* list, int32_t count) {
  if (model == nullptr || model->integral.data == nullptr || model->integralSq.data == nullptr ||
      areaIndex < 0 || areaIndex >= model->scaleCount)
    return;
  const uint16_t* in = reinterpret_cast<const uint16_t*>(model->integral.data);
  const uint32_t* sq = reinterpret_cast<const uint32_t*>(model->integralSq.data);
  const int32_t* c = model->corners;
  const int32_t* cs = model->cornersSq;
  // The sum's upper part ends half a window below the top corners.
  const int32_t mid = (model->windowHeight / 2) * (model->integral.step / int32_t(sizeof(int16_t)));
  const int64_t area = model->areas[areaIndex];
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t p = list[i].pos;
    // Each part is below 2^16, so the parts are exact modulo 2^16.
    uint16_t top = uint16_t(in[p + c[0]] - in[p + c[1]] - in[p + c[0] + mid] + in[p + c[1] + mid]);
    uint16_t bottom =
        uint16_t(in[p + c[0] + mid] - in[p + c[1] + mid] - in[p + c[2]] + in[p + c[3]]);
    int64_t sum = int64_t(top) + bottom;
    uint32_t squares = sq[p + cs[0]] - sq[p + cs[1]] - sq[p + cs[2]] + sq[p + cs[3]];
    list[i].norm = fdNormOfVariance(area * squares - sum * sum);
  }
}

int32_t fdEvalGranuleCascade(FdModel* model, const FdPosition* entry, int32_t rotation,
                             int32_t* score, int32_t first) {
  const int32_t stages = model->stageCount;
  if (first < 0) first = 0;
  if (first >= stages) {
    *score = 0;
    return 1;
  }
  const int32_t x = int32_t(entry->pos & 1023u), y = int32_t(entry->pos >> 10);
  const uint8_t* base = model->planes[0].data + x + int64_t(model->planes[0].step) * y;
  const int32_t n = entry->norm;
  const int32_t r = (rotation - 1) & 3;
  int32_t acc = 0;
  for (int32_t k = first; k < stages; ++k) {
    const FdStageB& st = model->stagesB[k];
    const int32_t* samples = st.samples[r];
    int32_t sum = 0;
    int32_t f = 0;  // feature index within the stage
    for (int32_t pairs = 1; pairs <= 4; ++pairs) {
      for (uint32_t j = 0; j < st.pairCounts[pairs - 1]; ++j, ++f) {
        int32_t d = fdGranuleDifference(base, samples, pairs);
        samples += 2 * pairs;
        int32_t offset = fdReadI32(st.params + 8 * f), scale = fdReadI32(st.params + 8 * f + 4);
        sum += fdTableEntry(st.tables + FD_TABLE_BYTES * f, fdTableBin(d, n, offset, scale));
      }
    }
    int32_t margin = fdWrapSub(sum, st.threshold);
    if (margin < 1) {
      *score = acc / (stages - first);
      return -k;
    }
    acc = fdWrapAdd(acc, margin >> 10);
  }
  *score = acc / (stages - first);
  return 1;
}

void fdBuildExclusions(CvxMemHandle mem, const FdFaceTable* faces, FdSeq* out, float levelScale) {
  if (out == nullptr) return;
  fdSeqClear(out);
  int32_t f = imgTruncToI32(double(1024.0f / levelScale));
  for (int32_t i = 0; i < faces->count; ++i) {
    if (faces->flags[i] == 0) continue;
    const FaceRect& b = faces->rects[i];
    FdCandidate box = {0,
                       0,
                       fdScaleQ10(b.left, f),
                       fdScaleQ10(b.top, f),
                       fdScaleQ10(b.right - b.left + 1, f),
                       fdScaleQ10(b.bottom - b.top + 1, f),
                       0};
    fdSeqPush(out, &box, mem);
  }
}

int32_t fdInExclusions(const FdSeq* boxes, uint32_t pos, int32_t pad) {
  if (boxes == nullptr || boxes->total == 0) return 0;
  const int32_t cx = int32_t(pos & 1023u) + FD_WINDOW / 2 - pad;
  const int32_t cy = int32_t(pos >> 10) + FD_WINDOW / 2 - pad;
  FdSeqReader reader;
  fdSeqStartRead(boxes, &reader);
  for (int32_t i = 0; i < boxes->total; ++i) {
    const FdCandidate* b = static_cast<const FdCandidate*>(fdSeqRead(&reader));
    if (b->x < cx && cx < b->x + b->width && b->y < cy && cy < b->y + b->height) return 1;
  }
  return 0;
}

void fdRecordHit(CvxMemHandle mem, const FdPosition* entry, const FdPosition* listEnd,
                 FdModel* model, FdSeq* out, int32_t score, int32_t view, int32_t group,
                 const FdContext* context) {
  const int32_t f = context->levelScaleQ10;
  const int32_t side = (20 * f + 512) >> 10;
  const int32_t pad = fdLevelPad(context);
  if (pad != 0 && side < FD_WINDOW) return;
  const int32_t x = int32_t(entry->pos & 1023u), y = int32_t(entry->pos >> 10);
  auto push = [&](int32_t px, int32_t py, int32_t s) {
    FdCandidate hit = {s, 16 * group + view, (f * (px - pad) + 512) >> 10,
                       (f * (py - pad) + 512) >> 10, side, side, 1};
    return fdSeqPush(out, &hit, mem) != nullptr;
  };
  if (!push(x, y, score)) return;
  FdPosition probe = {entry->pos + 1, entry->norm};
  const bool rightIsNext = entry + 1 < listEnd && entry[1].pos == entry->pos + 1;
  int32_t s;
  if (!rightIsNext && fdEvalGranuleCascade(model, &probe, group, &s, 0) == 1) {
    push(x + 1, y, s);
    return;
  }
  probe.pos = entry->pos + 1024;
  if (fdEvalGranuleCascade(model, &probe, group, &s, 0) == 1) push(x, y + 1, s);
}

int32_t fdTaskBufferEntries(const FdContext* context) {
  int32_t s = context->workImage->width;
  return s * s;
}

int32_t fdPositionRoom(const FdContext* context, const FdPosition* table) {
  int32_t q = (context->workImage->width - 21) >> 1;
  const FdPosition* end = context->positions[0] + int64_t(4) * q * q;
  return table < end ? int32_t(end - table) : 0;
}

int32_t fdKeptBlockStart(const FdContext* context, int32_t group, int32_t view) {
  int32_t cycle[FD_GROUPS];
  int32_t n = fdGroupCycle(context->orientMode, cycle);
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (cycle[i] == group) return start;
    start += context->keptCounts[cycle[i] - 1][view];
  }
  return 0;
}

void* fdViewTask(void* argument) {
  FdViewTaskArgs* a = static_cast<FdViewTaskArgs*>(argument);
  if (a == nullptr || a->count <= 0) return nullptr;
  FdContext* ctx = a->context;
  const int32_t g = a->group, view = a->view;
  if (g < 1 || g > FD_GROUPS || view < 0 || view >= FD_TASKS) return nullptr;
  FdModel* model = a->model;
  const int32_t start = fdKeptBlockStart(ctx, g, view);
  FdPosition* block = a->kept + start;
  int32_t& keptCount = ctx->keptCounts[g - 1][view];
  fdBuildExclusions(a->mem, a->faces, a->exclusions, ctx->levelScale);
  const int32_t pad = fdLevelPad(ctx);
  int32_t score;
  if (ctx->scanMode != 0) {
    for (int32_t j = 0; j < keptCount; ++j) {
      if (fdInExclusions(a->exclusions, block[j].pos, pad)) continue;
      if (fdEvalGranuleCascade(model, &block[j], g, &score, 3) == 1)
        fdRecordHit(a->mem, &block[j], block + keptCount, model, a->out, score, view, g, ctx);
    }
    return nullptr;
  }
  // Three stages on every position; the survivors go after the block's
  // earlier entries, as far as the buffer reaches.
  FdPosition* fresh = block + keptCount;
  int32_t room = fdTaskBufferEntries(ctx) - start - keptCount;
  int32_t n = 0;
  {
    FdStageLimit limit(model, 3);
    FdSkipRule skip(a->skipDistance);
    for (int32_t i = 0; i < a->count; ++i) {
      const FdPosition& e = a->positions[i];
      if (e.norm == 0 || fdInExclusions(a->exclusions, e.pos, pad) || skip.skips(e.pos)) continue;
      bool passed = fdEvalGranuleCascade(model, &e, g, &score, 0) == 1;
      skip.evaluated(e.pos, passed);
      if (passed && n < room) fresh[n++] = e;
    }
  }
  // The rest of the cascade; a hit stays, moved to the next level.
  int32_t kept = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (fdEvalGranuleCascade(model, &fresh[j], g, &score, 3) != 1) continue;
    fdRecordHit(a->mem, &fresh[j], fresh + n, model, a->out, score, view, g, ctx);
    FdPosition moved = {fdNextLevelPos(fresh[j].pos), fresh[j].norm};
    fresh[kept++] = moved;
  }
  keptCount += kept;
  return nullptr;
}

int32_t fdScanViewSerial(CvxMemHandle mem, const FdFaceTable* faces, FdModel* model,
                         FdPosition* positions, int32_t group, int32_t count, FdSeq* out,
                         FdContext* context, int32_t view) {
  fdBuildExclusions(mem, faces, context->scratch, context->levelScale);
  if (count <= 0) return 0;
  const int32_t pad = fdLevelPad(context);
  // Survivors of two stages go behind the table, within the table block.
  FdPosition* fresh = positions + count;
  const int32_t room = fdPositionRoom(context, fresh);
  int32_t n = 0;
  int32_t score;
  {
    FdStageLimit limit(model, 2);
    FdSkipRule skip(2);
    for (int32_t i = 0; i < count; ++i) {
      const FdPosition& e = positions[i];
      if (fdInExclusions(context->scratch, e.pos, pad) || skip.skips(e.pos)) continue;
      bool passed = fdEvalGranuleCascade(model, &e, group, &score, 0) == 1;
      skip.evaluated(e.pos, passed);
      if (passed && n < room) fresh[n++] = e;
    }
  }
  for (int32_t j = 0; j < n; ++j) {
    if (fdEvalGranuleCascade(model, &fresh[j], group, &score, 2) == 1)
      fdRecordHit(mem, &fresh[j], fresh + n, model, out, score, view, context->group, context);
  }
  return 0;
}
