#include "bench/support/bench_program.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace merovan::bench {

namespace {

// A function's static, so a program's steps given at namespace scope find it
// whatever the order of static initialisation.
std::optional<BenchProgram::Steps>& program_steps()
{
    static std::optional<BenchProgram::Steps> steps;
    return steps;
}

}  // namespace

BenchProgram::BenchProgram(Steps steps)
{
    if (program_steps()) {
        std::fprintf(stderr, "a benchmark program gives its steps once\n");
        std::abort();
    }
    program_steps() = std::move(steps);
}

int BenchProgram::run(int argc, char** argv)
{
    const Steps steps = program_steps().value_or(Steps{});
    if (steps.before)
        steps.before();
    if (steps.mode) {
        if (const std::optional<int> code = steps.mode(argc, argv))
            return *code;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (steps.after)
        steps.after();
    return 0;
}

}  // namespace merovan::bench
