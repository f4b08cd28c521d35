#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

namespace pelican::bench {

/// The main of a benchmark that shows widgets: a GUI application on the offscreen platform
/// unless another one is asked for.
inline int runOffscreenBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace pelican::bench
