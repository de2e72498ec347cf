#pragma once

#include <functional>
#include <optional>

namespace merovan::bench {

// What one benchmark program does around its runs, for the two shared mains
// (bench/support/core_main.cpp and gui_main.cpp): a program that needs more
// than the application object gives its steps once, at namespace scope:
//
//   const bench::BenchProgram program({.before = [] { ... }, .after = [] { ... }});
class BenchProgram {
public:
    struct Steps {
        // Once the application object exists, before the benchmarks.
        std::function<void()> before = nullptr;
        // A mode of the program other than its benchmarks (a child that a
        // benchmark starts): its exit code when the arguments ask for it.
        std::function<std::optional<int>(int argc, char** argv)> mode = nullptr;
        // After the last run, while the application object still exists.
        std::function<void()> after = nullptr;
    };

    explicit BenchProgram(Steps steps);
    BenchProgram(const BenchProgram&) = delete;
    BenchProgram& operator=(const BenchProgram&) = delete;

    // The body of both mains, within the application object: the steps
    // around Google Benchmark's own run.
    static int run(int argc, char** argv);
};

}  // namespace merovan::bench
