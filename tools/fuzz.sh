#!/bin/sh
# Runs every fuzz target of a sanitizer build for a bounded time.
#
#   tools/fuzz.sh BUILD SECONDS JOBS [SEED]
#
# With a SEED the mutations follow one fixed sequence, so a shorter run on a
# slower machine tries a prefix of what a longer run tried: CI fuzzes with a
# seed that a longer run has already taken clean, and a finding there is
# news about the code, not luck.  Without one, each run explores afresh.
#
# Each target starts from its committed seeds (fuzz/corpus/<name>/, read
# only) and keeps what it learns in BUILD/fuzz/corpus/<name>/; an input that
# finds a fault is written to BUILD/fuzz/<name>-crash-* (or -leak-,
# -timeout-, -oom-) and fails the run.  Keep such an input as a regression
# test by copying it into the seed corpus once the fault is fixed.
set -eu

# Absolute: a target may change its working folder while an input runs,
# and a finding's input is written then.
build=$(cd "$1" && pwd)
seconds=$2
jobs=$3
seed=${4:-}
top=$(cd "$(dirname "$0")/.." && pwd)
list="$build/fuzz/targets.txt"
[ -f "$list" ] || { echo "fuzz: $list is missing: build with TAVIK_SANITIZE under clang" >&2; exit 1; }

run_one() {
    name=$1
    work="$build/fuzz/corpus/$name"
    log="$build/fuzz/$name.log"
    mkdir -p "$work"
    set -- -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 -print_final_stats=1 \
           -artifact_prefix="$build/fuzz/$name-"
    [ -f "$top/fuzz/targets/$name.dict" ] && set -- "$@" -dict="$top/fuzz/targets/$name.dict"
    [ -n "$seed" ] && set -- "$@" -seed="$seed"
    if "$build/fuzz/fuzz_$name" "$@" "$work" "$top/fuzz/corpus/$name" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz $name: ${runs:-?} inputs in ${seconds}s, no finding"
    else
        echo "fuzz $name: FINDING (log: $log)"
        grep -E -A40 '^(==[0-9]+==ERROR|Traceback|SUMMARY)' "$log" | head -80
        return 1
    fi
}

# A file may claim an image or a font of any size, and the libraries that
# read it allocate what it claims: an allocation above 256 MB fails here, as
# it would on the device, instead of ending the run as an out-of-memory
# finding.  Options given in ASAN_OPTIONS still win.
ASAN_OPTIONS="max_allocation_size_mb=256${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS

# JOBS targets at a time; the run fails if any target found something.
status=0
pids=""
for name in $(cat "$list"); do
    run_one "$name" &
    pids="$pids $!"
    if [ "$(echo $pids | wc -w)" -ge "$jobs" ]; then
        for pid in $pids; do wait "$pid" || status=1; done
        pids=""
    fi
done
for pid in $pids; do wait "$pid" || status=1; done
exit $status
