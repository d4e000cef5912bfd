/* SPDX-License-Identifier: Apache-2.0 */
/* A library that exists only in the build folder, never where the loader looks. */
int q9GoneMarker(void) { return 1; }
