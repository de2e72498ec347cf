#include <QApplication>

#include "bench/support/bench_program.h"

// The main of the benchmarks of the windows: a QApplication on the offscreen
// platform unless the environment names another.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return merovan::bench::BenchProgram::run(argc, argv);
}
