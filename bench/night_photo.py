#!/usr/bin/env python3
"""A night photograph with small lights, for bench_quality --image.

scikit-image's astronaut darkened to 8 % of its light, with fourteen one- and
two-pixel lights of 3 to 8 in display values (seeded: the same file every time),
written as a float PFM that oiiotool turns into OpenEXR:

    pip install scikit-image
    python3 bench/night_photo.py night.pfm && oiiotool night.pfm -d half -o night.exr
"""
import sys

import numpy as np
import skimage.data


def main(out):
    disp = skimage.data.astronaut().astype(np.float32) / 255.0
    disp = (disp**2.4 * 0.08) ** (1 / 2.4)
    rng = np.random.default_rng(7)
    h, w, _ = disp.shape
    for _ in range(14):
        y = rng.integers(20, h - 20)
        x = rng.integers(20, w - 20)
        v = rng.uniform(3, 8)
        s = rng.integers(1, 3)
        colour = np.array([1.0, rng.uniform(0.75, 1.0), rng.uniform(0.5, 1.0)])
        disp[y : y + s, x : x + s, :] = v * colour
    with open(out, "wb") as f:
        f.write(b"PF\n%d %d\n-1.0\n" % (w, h))  # little-endian, rows bottom-up
        f.write(np.ascontiguousarray(disp[::-1]).astype("<f4").tobytes())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "night.pfm")
