#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
build=build-test
# Line tables are all the sanitizers need for their stack traces; full debug info would make the build
# several gigabytes, more than a small CI disk holds.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DTREVOLAN_SANITIZE=ON -DTREVOLAN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
# A 4 MB quarantine (the default is 256 MB) still catches a use of memory freed within the last 4 MB of
# frees (a use soon after the free, the usual fault), and freed memory is kept instead of given back to the
# system: memory freed and used again costs no fresh pages, whose faults cost as much as the tests' own work
# on a virtual machine. From 16 MB to 4 MB the run took about a twentieth less processor time.
# An address error exits with 86 rather than the checker's default of 1, which is the tools' own exit
# code for a refused file or statement: a test that expects a refusal cannot take a report for one.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=4:allocator_release_to_os_interval_ms=-1:exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 "$@"

# What the sanitizer build must skip runs in an optimized build: the big transaction that must commit
# under an address-space limit (the sanitizers' shadow memory alone is larger than the limit). Only the
# one test executable that holds it is built. A run narrowed by arguments (ctest's -L, -R) leaves it out.
[ "$#" -eq 0 ] || exit 0
# (A folder of its own: ./trevolan.sh's build-release is configured without tests.)
release=build-test-release
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTREVOLAN_TESTS=ON -DTREVOLAN_BENCH=OFF >/dev/null
cmake --build "$release" -j "$(nproc)" --target engine_storage_tests
ctest --test-dir "$release" --output-on-failure --timeout 600 --no-tests=error -R '^engine_storage_tests[.]spill$'
