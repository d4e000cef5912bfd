// SPDX-License-Identifier: Apache-2.0
// Builds without the control unit: the button returns at once and nothing is open to close.
#include "q9host.h"

void q9PanelRun(Q9Host*, const float*, int, int) {}
void q9PanelClose(Q9Host*) {}
void q9PanelRefresh(Q9Host*) {}
