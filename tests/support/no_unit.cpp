// SPDX-License-Identifier: Apache-2.0
// The control unit's entry points for programs that link the plug-in without the
// unit (GPU tests, fuzz targets): the panel button never opens anything.
#include "q9effect.h"

void q9PanelRun(Q9Effect*, const float*, int, int) {}
void q9PanelClose(Q9Effect*) {}
void q9PanelRefresh(Q9Effect*) {}
std::string q9PanelUnavailable() { return {}; }
void q9PanelLogTo(const char*) {}
