// SPDX-License-Identifier: Apache-2.0
// The binary's own C++ runtime (linked in statically, so that hosts built with
// another one load us) sets up an emergency pool for exceptions thrown when memory
// runs out, about 70 KB, each time the binary is loaded, and has no destructor for
// it: a host that closes and reopens the binary would lose it every time. The
// runtime's own release hook (the one memory checkers call at exit) gives it back
// when the binary is closed. Bundle binary only: in a program on the shared runtime
// this would free the process's pool.

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {
// The lowest priority runs last, after every static destructor of the binary (one
// of which might still throw): nothing of ours runs after it.
__attribute__((destructor(101))) void releaseRuntimePools()
{
    __gnu_cxx::__freeres();
}
} // namespace
