// grid_prep.cc: grid size, block-plane layout and shifts, weight grids.
#include "fusion/grid_prep.h"

#include <initializer_list>

#include "fusion/exposure_mapping.h"
#include "fusion/map_tools.h"
#include "image/alloc.h"
#include "image/border.h"
#include "vantrel_hdr.h"

namespace {

// Turns the per-block statistics of three frames into the planes that later code reads through the
// engine's pointers. fusPrepareGrids sizes the coarse grid, runs the exposure mapping, has
// fusLayoutGrids shift, pad and difference the planes inside blockMaps, and then installs fresh
// weight grids. The order matters: shifting addresses rows of blockCols cells, so it must come
// before padding widens them. The layout works in place, so a second run over the same planes
// would shift and pad them again.
constexpr int32_t kWeightGrids = 3;
constexpr int32_t kCell = 32;  // blockWidth and blockHeight

// Planes of blockMaps by role.
enum : int32_t {
  kRefU = 3,
  kRefV = 4,
  kDarkPadded = 5,
  kRefPadded = 6,
  kRefCopy = 7,
  kDarkU = 8,
  kDarkV = 9
};

int64_t paddedCells(const HdrEngine* e) {
  return int64_t(e->blockColsPadded) * e->blockRowsPadded;
}

// Each slot has the padded size even while its rows are still unpadded, which leaves room to pad a
// plane in place.
uint16_t* blockPlane(HdrEngine* e, int32_t index) {
  return e->blockMaps + index * paddedCells(e);
}

int16_t* signedPlane(HdrEngine* e, int32_t index) {
  return reinterpret_cast<int16_t*>(blockPlane(e, index));
}

// A frame index doubles as a plane number, so a value of 3 or more would land on a chroma or
// padded plane.
bool validFrameIndex(int32_t i) { return i >= 0 && i < 3; }

// Cell step and fraction of one axis of a pixel offset.
void splitOffset(int32_t d, int32_t* step, int32_t* fraction) {
  // Rounds so that the fraction stays in 1..32. For d = 40, c = -2 and f = 8: cell x - 2 weighs 8
  // and x - 1 weighs 24, which samples x - 1.25. For d = -40, c = 1 and f = 24, which samples x +
  // 1.25.
  const int64_t c = d >= 0 ? -((int64_t(d) + kCell - 1) / kCell) : -int64_t(d) / kCell;
  *step = int32_t(c);
  *fraction = int32_t(d + kCell + kCell * c);
}

}  // namespace

void fusSubtractGrid(const uint16_t* a, uint16_t* b, int32_t width, int32_t height) {
  if (a == nullptr || b == nullptr || width < 1 || height < 1) return;
  const int64_t count = int64_t(width) * height;
  // The wrap keeps negative differences recoverable: 3 - 5 is stored as 65534, which is -2 when
  // read as int16_t.
  for (int64_t i = 0; i < count; ++i) b[i] = uint16_t(b[i] - a[i]);
}

int32_t fusShiftGrid(CvxMemHandle mem, HdrEngine* engine, int16_t* plane, int32_t dx, int32_t dy) {
  if (engine == nullptr || plane == nullptr) return 0;
  const int32_t w = engine->blockCols, h = engine->blockRows;
  if (w < 1 || h < 1) return 0;
  const int64_t cells = int64_t(w) * h;
  int16_t* out = imgMemAllocArray<int16_t>(mem, cells);
  if (out == nullptr) return HDR_ERR_NOMEM;
  // Starting from a full copy lets the cells outside the loops keep their old values, while
  // sampling still reads the unmodified plane.
  CvxMemCpy(out, plane, size_t(cells) * sizeof(int16_t));
  int32_t cx, fx, cy, fy;
  splitOffset(dx, &cx, &fx);
  splitOffset(dy, &cy, &fy);
  const int32_t ax = cx < 0 ? -cx : cx, ay = cy < 0 ? -cy : cy;
  // The bounds keep row y + cy and the one below it inside the plane. A shift too large for the
  // grid leaves the range empty and the plane as it was.
  for (int32_t y = ay; y <= h - 2 - ay; ++y) {
    const int16_t* g0 = plane + int64_t(y + cy) * w;
    const int16_t* g1 = g0 + w;
    int16_t* o = out + int64_t(y) * w;
    for (int32_t x = ax; x <= w - 2 - ax; ++x) {
      const int32_t q = x + cx;
      const int32_t upper = fx * g0[q] + (kCell - fx) * g0[q + 1];
      const int32_t lower = fx * g1[q] + (kCell - fx) * g1[q + 1];
      // The four weights sum to 32 * 32 = 1024, hence the shift by 10. With a zero offset all the
      // weight falls on the cell itself.
      o[x] = int16_t((fy * upper + (kCell - fy) * lower) >> 10);
    }
  }
  CvxMemCpy(plane, out, size_t(cells) * sizeof(int16_t));
  imgMemRelease(mem, out);
  return 0;
}

int32_t fusShiftGrids3(CvxMemHandle mem, HdrEngine* engine, int32_t dx, int32_t dy) {
  if (engine == nullptr || engine->blockMaps == nullptr || !validFrameIndex(engine->darkIndex)) {
    return 0;
  }
  // The statistic and both chroma planes take the same offset, so a cell keeps describing one
  // block.
  fusShiftGrid(mem, engine, signedPlane(engine, engine->darkIndex), dx, dy);
  fusShiftGrid(mem, engine, signedPlane(engine, kDarkU), dx, dy);
  fusShiftGrid(mem, engine, signedPlane(engine, kDarkV), dx, dy);
  return 0;
}

int32_t fusShiftGrid1(CvxMemHandle mem, HdrEngine* engine, int32_t dx, int32_t dy) {
  if (engine == nullptr || engine->blockMaps == nullptr ||
      !validFrameIndex(engine->brightIndex)) {
    return 0;
  }
  fusShiftGrid(mem, engine, signedPlane(engine, engine->brightIndex), dx, dy);
  return 0;
}

int32_t fusLayoutGrids(CvxMemHandle mem, HdrEngine* engine, int32_t darkDx, int32_t darkDy,
                       int32_t brightDx, int32_t brightDy) {
  if (engine == nullptr || engine->blockMaps == nullptr || !validFrameIndex(engine->darkIndex) ||
      !validFrameIndex(engine->refIndex)) {
    return 0;
  }
  engine->blockDarkPadded = blockPlane(engine, kDarkPadded);
  engine->blockRefPadded = blockPlane(engine, kRefPadded);
  engine->blockRefCopy = blockPlane(engine, kRefCopy);
  const int64_t cells = paddedCells(engine);
  uint16_t* scratch = imgMemAllocArray<uint16_t>(mem, cells);
  if (scratch == nullptr) return HDR_ERR_NOMEM;
  // The scratch plane is already secured here, because the shifts overwrite their planes and
  // cannot be undone.
  fusShiftGrids3(mem, engine, darkDx, darkDy);
  fusShiftGrid1(mem, engine, brightDx, brightDy);
  const int32_t w = engine->blockCols, h = engine->blockRows;
  imgPadBorderU16(blockPlane(engine, engine->darkIndex), engine->blockDarkPadded, w, h);
  imgPadBorderU16(blockPlane(engine, engine->refIndex), engine->blockRefPadded, w, h);
  CvxMemCpy(engine->blockRefCopy, engine->blockRefPadded, size_t(cells) * sizeof(uint16_t));
  engine->blockRefU = blockPlane(engine, kRefU);
  engine->blockRefV = blockPlane(engine, kRefV);
  engine->blockDarkU = blockPlane(engine, kDarkU);
  engine->blockDarkV = blockPlane(engine, kDarkV);
  for (uint16_t* plane : {engine->blockRefU, engine->blockRefV, engine->blockDarkU,
                          engine->blockDarkV}) {
    fusPadGridInPlace(plane, scratch, w, h);
  }
  // Runs after padding so that the border cells hold differences too; the reference planes stay
  // absolute.
  if (engine->chromaDelta != 0) {
    const int32_t pw = engine->blockColsPadded, ph = engine->blockRowsPadded;
    fusSubtractGrid(engine->blockRefU, engine->blockDarkU, pw, ph);
    fusSubtractGrid(engine->blockRefV, engine->blockDarkV, pw, ph);
  }
  imgMemRelease(mem, scratch);
  return 0;
}

int32_t fusPrepareGrids(CvxMemHandle mem, HdrEngine* engine) {
  if (engine == nullptr) return HDR_ERR_PARAM;
  if (engine->workFrames != nullptr && engine->gridCell > 0) {
    const int64_t cell = engine->gridCell;
    // A width of 1000 with a cell of 256 gives 1255 / 256 = 4, plus 2, so 6 columns.
    engine->gridCols = int32_t((cell + engine->workFrames[0].width - 1) / cell + 2);
    engine->gridRows = int32_t((cell + engine->workFrames[0].height - 1) / cell + 2);
  }
  fusExposureMapping(mem, engine);
  fusLayoutGrids(mem, engine, engine->slotShiftX[0], engine->slotShiftY[0], engine->slotShiftX[1],
                 engine->slotShiftY[1]);
  const int64_t cells = paddedCells(engine);
  uint16_t* grids[kWeightGrids] = {};
  // All three grids are obtained before any old one is released, so the engine never holds a mixed
  // set.
  for (int32_t i = 0; i < kWeightGrids; ++i) {
    grids[i] = imgMemAllocZeroed<uint16_t>(mem, cells);
    if (grids[i] == nullptr) {
      for (uint16_t*& g : grids) imgMemRelease(mem, g);
      return HDR_ERR_NOMEM;
    }
  }
  for (int32_t i = 0; i < kWeightGrids; ++i) {
    imgMemRelease(mem, engine->weightGrids[i]);
    engine->weightGrids[i] = grids[i];
  }
  return 0;
}
