// SPDX-License-Identifier: MIT
#include "QProcessRunner.h"
#include "linux/LinuxBackend.h"
#include "linux/ProcTable.h"

#include <QCoreApplication>
#include <QDir>

#include <QCoroTask>

#include <benchmark/benchmark.h>

using namespace tarnwick;

namespace {

void ProcScanForTheEngine(benchmark::State& state)
{
    qsizetype processes = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(proc::findByName(LinuxBackend::imageName()));
    }
    processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs).size();
    state.counters["proc_entries"] = double(processes);
}
BENCHMARK(ProcScanForTheEngine)->Unit(benchmark::kMicrosecond);

void RunOneSmallProgram(benchmark::State& state)
{
    QProcessRunner runner;
    const QStringList args;
    for (auto _ : state) {
        const ProcessResult result = QCoro::waitFor(runner.run(QStringLiteral("true"), args));
        if (!result.started)
            state.SkipWithError("cannot run true");
    }
}
BENCHMARK(RunOneSmallProgram)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
