#!/usr/bin/python3
"""The teacher's figures on the measurement sets, matched as fd_measure
matches the detector's boxes.

Usage: measure_teacher.py EXTRACTED_DIR MEASURE_DIR
"""

import glob
import os
import sys

import cv2


def matches(a, b):
    def inside(x, cx, cy):
        return x[0] <= cx <= x[2] and x[1] <= cy <= x[3]
    wa, wb = a[2] - a[0] + 1, b[2] - b[0] + 1
    return (inside(a, (b[0] + b[2]) // 2, (b[1] + b[3]) // 2) and
            inside(b, (a[0] + a[2]) // 2, (a[1] + a[3]) // 2) and wa <= 2 * wb and wb <= 2 * wa)


def main():
    root, measure = sys.argv[1], sys.argv[2]
    xml = glob.glob(root + "/opencv-data_*/usr/share/opencv4/haarcascades/"
                    "haarcascade_frontalface_alt2.xml")[0]
    teacher = cv2.CascadeClassifier(xml)
    labels = {}
    with open(os.path.join(measure, "labels.tsv")) as f:
        for line in f.read().splitlines()[1:]:
            s, name, l, t, r, b = line.split("\t")
            labels.setdefault(s + "/" + name, []).append((int(l), int(t), int(r), int(b)))
    for s in ("photos", "pasted", "free"):
        names = sorted(os.listdir(os.path.join(measure, s)))
        found = wrong = total = 0
        for name in names:
            grey = cv2.imread(os.path.join(measure, s, name), cv2.IMREAD_GRAYSCALE)
            want = labels.get(s + "/" + name, [])
            used = [False] * len(want)
            total += len(want)
            for (x, y, w, h) in teacher.detectMultiScale(grey, 1.1, 3, minSize=(20, 20)):
                box = (x, y, x + w - 1, y + h - 1)
                hit = False
                for k, lab in enumerate(want):
                    if not used[k] and matches(box, lab):
                        used[k] = hit = True
                        break
                found += hit
                wrong += not hit
        print("%-7s %3d images: found %3d of %3d faces, %3d false boxes" %
              (s, len(names), found, total, wrong))


if __name__ == "__main__":
    main()
