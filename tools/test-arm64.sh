#!/bin/sh
# test-arm64.sh BUILD JOBS CPU...: the suites of the arm64 build in BUILD
# under qemu-aarch64.  The C++ suites run on every CPU given, each run one
# process of the test executable (a process a test would start the
# emulator and the interpreter 119 times over), the runs side by side;
# then the Python suites and the layer probes through CTest on the first
# CPU, JOBS at a time.
set -u
build=$1
jobs=$2
shift 2
cd "$build"
emulator="qemu-aarch64 -L $(pwd)/sysroot"
export MESA_SHADER_CACHE_DIR="$(pwd)/mesa-shader-cache"
mkdir -p logs

i=0
for cpu in "$@"; do
    echo "== C++ suites, qemu-aarch64 -cpu $cpu"
    QEMU_CPU=$cpu $emulator ./cpp_tests --gtest_brief=1 > "logs/cpp-$i.log" 2>&1 &
    eval "pid_$i=$!"
    i=$((i + 1))
done

status=0
i=0
for cpu in "$@"; do
    eval "pid=\$pid_$i"
    if wait "$pid"; then
        echo "$cpu: $(tail -n 1 "logs/cpp-$i.log")"
    else
        echo "$cpu: FAILED"
        cat "logs/cpp-$i.log"
        status=1
    fi
    i=$((i + 1))
done
[ "$status" = 0 ] || exit 1

echo "== Python suites and layer probes, qemu-aarch64 -cpu $1"
QEMU_CPU=$1 ctest --output-on-failure -j "$jobs" -R '^(py|layers)\.'
