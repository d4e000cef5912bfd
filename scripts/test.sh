#!/usr/bin/env bash
# Fresh machine to a full test run, failing on the first failure:
#   1. set-up, the normal build and every test;
#   2. AddressSanitizer with UndefinedBehaviorSanitizer: the unit and integration tests
#      of every subsystem (build-asan/);
#   3. ThreadSanitizer: the tests that run threads (build-tsan/);
#   4. a short libFuzzer run of each fuzz target (clang, build-fuzz/).
# Sanitized builds make only the tests they run. FUZZ_SECONDS sets each target's run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-60}

step() { printf '\n== %s (%s)\n' "$1" "$(date +%T)"; }

# The targets of a build folder that exist in this tree (a subsystem still on its
# way is simply not there yet).
existing() {
  local dir=$1
  shift
  local all
  all=$(ninja -C "$dir" -t targets all | cut -d: -f1)
  for t in "$@"; do
    if grep -qx "$t" <<<"$all"; then echo "$t"; fi
  done
}

# Sanitized builds at -O1 with line tables only: reports keep their file:line, and the
# build takes two thirds of the time of -O2 -g (the undefined-behaviour checks make
# optimising expensive).
sanitized_build() {
  local dir=$1 mode=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DDOVEDADI_SANITIZE="$mode" -DDOVEDADI_SIXTEEN_LANES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
  mapfile -t targets < <(existing "$dir" "$@")
  cmake --build "$dir" -j"$jobs" --target "${targets[@]}"
}

step "set-up"
bash scripts/setup.sh

step "build and every test"
# Line tables rather than full debug information: half the compile time of the test
# programs, and a failure still shows its file and line.
bash scripts/build.sh build -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

# No report of either sanitizer is tolerated: the tests exit non-zero on any (leaks
# included, and undefined behaviour stops the program: -fno-sanitize-recover).
# Tests that need suppressions for system libraries set them beside themselves.
# intercept_tls_get_addr=0: this toolchain's leak checker misreads the thread-local
# blocks of dlopen'ed libraries on this C library and crashes at exit (its tracer
# dies on a bogus range). Without it the blocks are not scanned: at worst a leak
# reported too many, never one missed.
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One-time caches of system libraries (fonts, the session bus, SDL, PoCL), for every
# program that has no suppressions of its own: the tool the end-to-end tests start
# inherits them.
export LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp
# The OpenCL runtime is not instrumented: its own synchronisation is suppressed for
# every test that reaches it (tests/reliability/tsan.supp says which).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/reliability/tsan.supp

step "AddressSanitizer + UndefinedBehaviorSanitizer"
sanitized_build build-asan address \
  core_tests core_opencl_tests test_lut test_lut_once \
  test_ofx_support test_plugin dovedadi_ofx \
  host_tests fixture_invert dovedadi e2e_tests case_runner \
  unit_model_test unit_draw_test unit_lifecycle_test unit_monitor_test unit_panel_stub_test unit_log_test \
  unit_window_e2e_test panel_e2e_tests panel_e2e_x_tests \
  test_gpu_conformance test_gpu_metal test_gpu_cuda test_gpu_loaders test_gpu_opencl test_gpu_opencl_devices \
  reliability_faults reliability_threads reliability_unit reliability_log reliability_opencl \
  fuzz_render fuzz_surface fuzz_params fuzz_preset fuzz_image_read
# Discovery leaves a "_NOT_BUILT" stand-in for every test program not made here; the
# checks of generated text and of the lane objects' symbols are about the normal
# build (instrumentation adds symbols of its own).
sanitized_skip='_NOT_BUILT$|^core\.metal_text_syntax$|^core\.lane_objects_share_no_code$'
# The full-HD render through the tool and the small-lights check against the model's
# expectation (dozens of renders) are the normal build's: under AddressSanitizer at -O1
# each takes minutes on two cores, and the same code runs here on small frames (the
# levels' own tests).
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 900 \
  -E "$sanitized_skip|^e2e\.RealPlugin\.FullHdRender$|^CleanLight\."

step "ThreadSanitizer"
sanitized_build build-tsan thread \
  test_lut_once test_plugin dovedadi_ofx host_tests fixture_invert \
  unit_lifecycle_test unit_monitor_test unit_panel_stub_test \
  test_gpu_conformance test_gpu_metal test_gpu_cuda test_gpu_opencl \
  reliability_threads reliability_unit reliability_opencl
# The look cases are the address-sanitized build's (the same tool and bundle).
ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 -E "$sanitized_skip|^fuzz\.|^e2e\.case\."

step "fuzzing, ${fuzz_seconds} s a target"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DDOVEDADI_SANITIZE=address -DDOVEDADI_FUZZ=ON \
  -DDOVEDADI_SIXTEEN_LANES=OFF >/dev/null
fuzz_targets=(fuzz_render fuzz_surface fuzz_params fuzz_preset fuzz_image_read)
cmake --build build-fuzz -j"$jobs" --target "${fuzz_targets[@]}"
mkdir -p build-fuzz/findings
# One target a core at a time: each gets its own core for its whole run.
fuzz_one() {
  local t=$1
  # New inputs go to a scratch corpus; the committed one only seeds the run.
  rm -rf "build-fuzz/corpus/$t"
  mkdir -p "build-fuzz/corpus/$t"
  if [[ $t == fuzz_image_read ]]; then
    # The readers under this target are the system's OpenEXR, libpng, libtiff and
    # libjpeg, not built for coverage: mutation meets a new lying header of theirs
    # every few minutes, which a one-minute run would turn into a failure by chance.
    # Here the committed corpus (every finding so far) is replayed; long runs are
    # done by hand (DEVELOPING.md) and their findings become checks and seeds.
    "build-fuzz/bin/$t" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$t-" fuzz/corpus/"$t"/* >"build-fuzz/$t.log" 2>&1
    return
  fi
  "build-fuzz/bin/$t" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$t-" "build-fuzz/corpus/$t" "fuzz/corpus/$t" \
    >"build-fuzz/$t.log" 2>&1
}
fuzz_failed=0
for ((i = 0; i < ${#fuzz_targets[@]}; i += jobs)); do
  batch=("${fuzz_targets[@]:i:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    fuzz_one "$t" &
    pids+=($!)
  done
  for k in "${!batch[@]}"; do
    t=${batch[$k]}
    if ! wait "${pids[$k]}"; then
      tail -n 60 "build-fuzz/$t.log"
      echo "$t: a finding, kept in build-fuzz/findings/" >&2
      fuzz_failed=1
    fi
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "build-fuzz/$t.log" | sed "s/^/$t: /" || true
  done
done
[[ $fuzz_failed == 0 ]]

step "done"
