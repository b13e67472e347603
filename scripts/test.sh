#!/usr/bin/env bash
# Builds both configurations and runs every test suite: natively (and on emulated older
# processors, in 64 and 32 bits), then the Windows build under Wine. Exits non-zero when anything fails to build or any test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
status=0
summary=()

step() {  # step NAME COMMAND...: runs a step, records its outcome, keeps going
  local name=$1; shift
  echo "==== $name"
  if "$@"; then summary+=("ok      $name"); else summary+=("FAILED  $name"); status=1; fi
}

step "native: configure" cmake --preset native
step "native: build" cmake --build --preset native -j "$jobs" -- -k
step "native: tests" ctest --preset native -j "$jobs"
# The codec on emulated older processors (qemu-user): Haswell (AVX2, no AVX-512) and Nehalem
# (no AVX), every kernel set each has forced in turn, and the run-time choice.
step "native: emulated processors" ctest --preset native-emulated -j "$jobs"
# The same in the product's word size (32-bit Release, -m32) on Core 2 and Nehalem, with the
# kernel-set symbol check of its objects; only what those tests need is built.
step "native32: configure" cmake --preset native32
step "native32: build" cmake --build --preset native32 -j "$jobs" --target test_codec kernel_isolation_fixture -- -k
step "native32: emulated processors" ctest --preset native32-emulated -j "$jobs"

step "windows: configure" cmake --preset windows
step "windows: build" cmake --build --preset windows -j "$jobs" -- -k
# A persistent wineserver, started with its streams detached: otherwise the services the
# first wine process spawns inherit ctest's pipes and ctest waits for ever.
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEARCH=win32
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
# A test that fails under Wine is run once more: in a freshly made prefix a test process was
# seen ending in a segmentation fault after its test had finished (once, not reproducible).
# A test that fails twice fails the step.
step "windows: tests (Wine)" ctest --preset windows -j "$jobs" --repeat until-pass:2
wineserver -k </dev/null >/dev/null 2>&1 || true

# The native suites once more under AddressSanitizer + UndefinedBehaviorSanitizer, leaks included.
# The suites load and unload the add-in library; LeakSanitizer's record of a dynamic TLS block
# of an unloaded library can crash its scan at exit (seen with the SettingsFile suites), so it
# keeps no such record (the add-in's one thread-local value holds no pointer).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
step "sanitizers: configure" cmake --preset sanitizers
step "sanitizers: build" cmake --build --preset sanitizers -j "$jobs" -- -k
step "sanitizers: tests" ctest --preset sanitizers -j "$jobs"

# The same suites and fuzz replays once more in the product's word size: a 32-bit (-m32) build
# under AddressSanitizer + UndefinedBehaviorSanitizer with the float-to-integer overflow check,
# where sizes, offsets and counts wrap as they do in the DLL.
step "sanitizers32: configure" cmake --preset sanitizers32
step "sanitizers32: build" cmake --build --preset sanitizers32 -j "$jobs" -- -k
LSAN_OPTIONS=suppressions=$PWD/scripts/lsan-i386.supp step "sanitizers32: tests" ctest --preset sanitizers32 -j "$jobs"

# The concurrency suite under ThreadSanitizer: only that suite is built and run, so the step
# stays short. A report fails the run (ThreadSanitizer's exit code).
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
step "tsan: configure" cmake --preset tsan
step "tsan: build" cmake --build --preset tsan -j "$jobs" --target test_concurrency
step "tsan: tests" ctest --preset tsan -L concurrency

echo "==== summary"
printf '%s\n' "${summary[@]}"
exit $status
