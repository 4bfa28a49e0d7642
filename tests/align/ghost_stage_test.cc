// The ghost-detection stage run whole on bursts prepared by frame preparation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "ghost_fixture.h"

namespace {

using vtrtest::Burst;
using vtrtest::GhostEngine;
using vtrtest::Scene;
using vtrtest::View;

TEST(GhostStage, Smoke) {
  Scene scene(3);
  Burst burst(scene, {View{vtrtest::kGhostDarkGain}, View{vtrtest::kGhostRefGain}, View{vtrtest::kGhostBrightGain}}, 512, 384, IMG_FMT_NV21);
  GhostEngine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  ASSERT_EQ(e.detect(), HDR_OK);
  const int64_t c = int64_t(e->blockColsPadded) * e->blockRowsPadded;
  printf("status %d excl %d shadow %d clip %d spots %d share %d dsure %lld dark %lld bsure %lld bright %lld\n",
         e->status, e->excludedFrames, e->shadowLevel, e->darkClipLevel, e->brightSpotCount,
         e->ghostShare, (long long)vtrtest::SetCells(e->ghostCellsDarkSure, c),
         (long long)vtrtest::SetCells(e->ghostCellsDark, c),
         (long long)vtrtest::SetCells(e->ghostCellsBrightSure, c),
         (long long)vtrtest::SetCells(e->ghostCellsBright, c));
}

}  // namespace
namespace {
void Square(vtrtest::OwnedFrame& f, int32_t x0, int32_t y0, int32_t side, uint8_t v) {
  for (int32_t y = y0; y < y0 + side; ++y)
    for (int32_t x = x0; x < x0 + side; ++x) f.image.plane[0][size_t(y) * f.image.pitch[0] + x] = v;
}
TEST(GhostStage, Smoke2) {
  Scene scene(3);
  Burst burst(scene, {View{vtrtest::kGhostDarkGain}, View{vtrtest::kGhostRefGain}, View{vtrtest::kGhostBrightGain}}, 512, 384, IMG_FMT_NV21);
  Square(burst.frames[0], 320, 128, 128, uint8_t(180 * 0.45));
  Square(burst.frames[1], 128, 128, 128, uint8_t(180 * 0.8));
  Square(burst.frames[2], 128, 128, 128, uint8_t(180 * 1.3));
  GhostEngine e;
  ASSERT_EQ(e.prepare(burst), HDR_OK);
  printf("roles d%d r%d b%d fail %d %d\n", e->darkIndex, e->refIndex, e->brightIndex, e->regFailed[0], e->regFailed[2]);
  ASSERT_EQ(e.detect(), HDR_OK);
  const int32_t cp = e->blockColsPadded, rp = e->blockRowsPadded;
  const int64_t c = int64_t(cp) * rp;
  printf("status %d excl %d shadow %d clip %d spots %d share %d dsure %lld dark %lld bsure %lld bright %lld\n",
         e->status, e->excludedFrames, e->shadowLevel, e->darkClipLevel, e->brightSpotCount,
         e->ghostShare, (long long)vtrtest::SetCells(e->ghostCellsDarkSure, c),
         (long long)vtrtest::SetCells(e->ghostCellsDark, c),
         (long long)vtrtest::SetCells(e->ghostCellsBrightSure, c),
         (long long)vtrtest::SetCells(e->ghostCellsBright, c));
  for (int y = 0; y < rp; ++y) { for (int x = 0; x < cp; ++x) { int v = (e->ghostCellsDarkSure[y*cp+x]?1:0) | (e->ghostCellsDark[y*cp+x]?2:0) | (e->ghostCellsBright[y*cp+x]?4:0)| (e->ghostCellsBrightSure[y*cp+x]?8:0); printf("%x", v);} printf("\n"); }
  const PlanarImage* t = e->thumbnails[e->refIndex];
  int p = t->pitch[0];
  for (int y = 0; y < t->height; y += 2) { for (int x = 0; x < t->width; x += 2) { int i = y*p+x; char ch = '.'; if (e->ghostMaskDarkSure[i]) ch='S'; else if (e->ghostMaskDark[i]) ch='d'; else if (e->ghostMaskAny[i]) ch='a'; if (e->ghostWeightDark[i] > 128) ch = (ch=='.')?'D':ch; if (e->ghostWeightBright[i]>128) ch = (ch=='.')?'B':ch; printf("%c", ch);} printf("\n"); }
}
}  // namespace
