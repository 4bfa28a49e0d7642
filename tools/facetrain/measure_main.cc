// measure_main.cc: fd_measure, the face detector's measurement. It runs
// fdDetect as the alternative engine does (mode 2, scale 16, 5 faces) with
// the built-in cascades on every image of the measurement sets that
// prepare.py made, matches the boxes with the labels and prints per set the
// faces found of those labelled and the boxes that match no face.
//
//   fd_measure MEASURE_DIR
//
// A box finds a labelled face when each one's centre lies in the other and
// their widths differ by at most a factor 2; a face is found once.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "train_common.h"

namespace {

struct Box {
  int32_t l, t, r, b;
};

bool matches(const Box& a, const Box& b) {
  auto inside = [](const Box& x, int32_t cx, int32_t cy) {
    return cx >= x.l && cx <= x.r && cy >= x.t && cy <= x.b;
  };
  const int32_t wa = a.r - a.l + 1, wb = b.r - b.l + 1;
  return inside(a, (b.l + b.r) / 2, (b.t + b.b) / 2) && inside(b, (a.l + a.r) / 2, (a.t + a.b) / 2) &&
         wa <= 2 * wb && wb <= 2 * wa;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ppm") == 0) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fd_measure MEASURE_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::map<std::string, std::vector<Box>> labels;  // "set/image"
  std::ifstream in(dir + "/labels.tsv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string set, image;
    Box b;
    f >> set >> image >> b.l >> b.t >> b.r >> b.b;
    labels[set + "/" + image].push_back(b);
  }
  for (const char* set : {"photos", "pasted", "free"}) {
    int32_t labelled = 0, found = 0, falseBoxes = 0, images = 0;
    for (const std::string& name : listDir(dir + "/" + set)) {
      ft::Image img;
      if (!ft::readImage(dir + "/" + set + "/" + name, &img)) return 1;
      ++images;
      const std::vector<Box>& want = labels[std::string(set) + "/" + name];
      std::vector<bool> used(want.size(), false);
      labelled += int32_t(want.size());
      const ft::Found got = ft::detectFaces(img, nullptr);
      for (const FaceRect& r : got.boxes) {
        const Box b = {r.left, r.top, r.right, r.bottom};
        bool hit = false;
        for (size_t k = 0; k < want.size() && !hit; ++k)
          if (!used[k] && matches(b, want[k])) used[k] = hit = true;
        found += hit;
        falseBoxes += !hit;
      }
    }
    printf("%-7s %3d images: found %3d of %3d faces, %3d false boxes\n", set, images, found,
           labelled, falseBoxes);
  }
  return 0;
}
