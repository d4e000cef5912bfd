/* SPDX-License-Identifier: Apache-2.0 */
/* A unit library that needs a library the machine does not have, as the real one
   needs SDL2 and cairo: loading it fails with the loader's words naming the missing one. */
int q9GoneMarker(void);
int q9UnitAbi(void) { return q9GoneMarker(); }
