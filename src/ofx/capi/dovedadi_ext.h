/* SPDX-License-Identifier: Apache-2.0 */
/* What Dovedadi Lens tells a host beyond OpenFX, and what our host and tool ask of it.
   Other hosts refuse the property and never send the action: neither changes what
   the effect does. */
#ifndef DOVEDADI_EXT_H
#define DOVEDADI_EXT_H

/* Effect descriptor, string, one entry per GPU target whose code the binary carries:
   "KEY BYTES HASH" (KEY opencl, metal or cudaPtx; BYTES 0 where the build has none).
   Set in the describe action; our host offers it, empty by default. */
#define kDovedadiPropGpuCode "DovedadiPropGpuCode"

/* Plug-in action, no effect handle, after the load action: the colour cube of film
   stock kDovedadiPropCubeStock (int, from 1) as a .cube file. Answers its standard
   file name and text in outArgs, kOfxStatErrValue for a stock past the last. */
#define kDovedadiActionCube "DovedadiActionCube"
#define kDovedadiPropCubeStock "DovedadiPropCubeStock"
#define kDovedadiPropCubeFileName "DovedadiPropCubeFileName"
#define kDovedadiPropCubeText "DovedadiPropCubeText"

#endif
