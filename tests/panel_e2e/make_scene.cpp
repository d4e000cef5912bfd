// SPDX-License-Identifier: Apache-2.0
// panel_scene OUT [W H]: the tool's demo night street as a float image (lights
// above 1.0 kept), for pictures of the unit.
#include "fixture.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: panel_scene OUT.exr [WIDTH HEIGHT]\n");
        return 2;
    }
    int w = argc == 4 ? std::atoi(argv[2]) : 1024;
    int h = argc == 4 ? std::atoi(argv[3]) : 576;
    if (w < 16 || h < 16 || w > 8192 || h > 8192) {
        std::fprintf(stderr, "panel_scene: the size must be 16 to 8192 pixels a side\n");
        return 2;
    }
    try {
        panel_e2e::writeScene(argv[1], w, h);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "panel_scene: %s\n", e.what());
        return 1;
    }
    return 0;
}
