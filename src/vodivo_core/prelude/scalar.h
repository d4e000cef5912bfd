// SPDX-License-Identifier: Apache-2.0
// Per-pixel values of the preludes that run one pixel per work item (the GPU
// targets and the scalar CPU build): plain scalars.

#define vfloat float
#define vint int
#define vmask int
#define vidx VIDX
#define VSEL(c, a, b) ((c) ? (a) : (b))
#define LANES_ALL(c) ((c) != 0)
#define LANES_ANY(c) ((c) != 0)
