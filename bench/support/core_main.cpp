#include <QCoreApplication>

#include "bench/support/bench_program.h"

// The main of the benchmarks of every area below the windows: a
// QCoreApplication only, as the tests of those areas have.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return merovan::bench::BenchProgram::run(argc, argv);
}
