// SPDX-License-Identifier: Apache-2.0
// The lens image model, written once in the kernel dialect; a prelude
// (prelude/) maps the dialect onto each target. Its files, in stage order:
#include "core/codes.h"
#include "core/helpers.h"
#include "core/lut.h"
#include "core/geometry.h"
#include "core/levels.h"
#include "core/blur.h"
#include "core/scatter.h"
#include "core/light.h"
#include "core/film.h"
#include "core/lens.h"
