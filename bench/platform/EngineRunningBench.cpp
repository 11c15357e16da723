// SPDX-License-Identifier: MIT
#include "QProcessRunner.h"
#include "linux/EngineLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/file.h>

#include <QCoroTask>

#include <benchmark/benchmark.h>

using namespace tarnwick;

namespace {

// The lock file of a data folder, held by this process on a descriptor of
// its own when `held`, as a running engine holds it.
struct LockFixture {
    explicit LockFixture(bool held)
    {
        file.setFileName(dir.filePath(QStringLiteral("Tarnwick.engine.lock")));
        file.open(QIODevice::ReadWrite);
        if (held)
            ::flock(file.handle(), LOCK_EX);
    }
    QTemporaryDir dir;
    QFile file;
};

// What the two-second refresh pays to learn whether an engine runs.
void ProbeTheDataFoldersLock(benchmark::State& state)
{
    LockFixture lock(state.range(0) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(enginelock::probe(lock.file.fileName()));
}
BENCHMARK(ProbeTheDataFoldersLock)->Arg(0)->Arg(1)->ArgNames({"held"})->Unit(benchmark::kMicrosecond);

// What a stop pays at worst to find the holder by its descriptors, when the
// pid in the file is no help.
void FindTheLockHolderByDescriptors(benchmark::State& state)
{
    LockFixture lock(true);
    const enginelock::Probe probe = enginelock::probe(lock.file.fileName());
    for (auto _ : state)
        benchmark::DoNotOptimize(enginelock::findHolders(probe.file));
    state.counters["proc_entries"] = double(QDir(QStringLiteral("/proc")).entryList(QDir::Dirs).size());
}
BENCHMARK(FindTheLockHolderByDescriptors)->Unit(benchmark::kMillisecond);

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
