#!/bin/sh
# clang-tidy over every source of ours that the build compiles, with the
# checks of .clang-tidy; any finding fails.  Usage: tools/lint.sh BUILD JOBS
set -eu
build=$1
jobs=$2
top=$(cd "$(dirname "$0")/.." && pwd)
# The Objective-C++ sources need GCC's runtime headers, which clang-tidy's
# own driver does not find; the platform layer is covered by the C++ it calls.
exec run-clang-tidy-14 -p "$build" -j "$jobs" -quiet \
    "^$top/(capi|src|tavik|native|ios|tests|bench|fuzz|tools)/.*\.(cpp|c)$"
