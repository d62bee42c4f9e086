// The entry of every benchmark program: the interpreter first, since the
// benchmarks call native modules.
#include "tests/embedded.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    embedded::start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
