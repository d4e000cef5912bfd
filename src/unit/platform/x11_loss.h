// SPDX-License-Identifier: Apache-2.0
// A lost X server inside a host. Xlib's answer to a broken connection is to end the
// process (its I/O error handler and then its exit handler call exit), which would
// take the host and its user's work with it. Since libX11 1.7 both can return: the
// connection is then marked broken, every later request on it does nothing, and the
// unit closes itself.
#pragma once

#include <atomic>

namespace q9 {

/// Makes a lost server on the Xlib Display* given (as void*: no X headers here) set
/// *lost instead of ending the process; lost must outlive the watch. The I/O error
/// handler is process-wide: ours answers for this connection only and hands every
/// other one to the handler it replaced (the host's, or Xlib's own). One connection
/// at a time. libX11 is reached where it is already loaded (the window system loaded
/// it). False when it cannot be done: no libX11 in the process, or one before 1.7.
bool watchXConnection(void* display, std::atomic<bool>* lost);
/// After the connection is closed: the replaced handler comes back, unless someone
/// installed another meanwhile.
void unwatchXConnection();

} // namespace q9
