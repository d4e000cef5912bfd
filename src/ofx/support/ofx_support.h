// SPDX-License-Identifier: Apache-2.0
// Our OpenFX support layer, in namespace OFX: everything a plug-in derives from and calls.
#pragma once

#include "ofx_core.h"
#include "ofx_effect.h"
#include "ofx_params.h"
#include "ofx_processor.h"
