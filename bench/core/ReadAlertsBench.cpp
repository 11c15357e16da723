// SPDX-License-Identifier: MIT
// readAlerts against logs of 1 MiB, 100 MiB and 1 GiB, beside a reader that
// loads the whole file (the cost readAlerts avoids). Reports the bytes each
// call takes from the file. Warm runs read from the page cache; the cold run
// drops the file's pages before every call.

#include "Alert.h"
#include "LogTail.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace tarnwick;

namespace {

// Byte sizes below are multiples of this.
constexpr qint64 kMiB = 1024 * 1024;

QByteArray sampleBlock(qint64 targetBytes)
{
    // The loop stops only after passing the target, so the block overshoots by one line. The extra
    // reserve covers that last line.
    QByteArray block;
    block.reserve(targetBytes + 512);
    qint64 ts = 1765700000;
    const char* sources[] = {"Network", "Process", "Persistence", "Files", "DNS", "System"};
    const char* severities[] = {"Info", "Low", "Medium", "High", "Critical"};
    // Sources cycle every 6 lines and severities every 5, so each combination recurs every 30
    // lines. Timestamps rise by one second per line, and pids run from 1000 to 5999.
    for (int i = 0; block.size() < targetBytes; ++i, ++ts) {
        block += R"({"ts_unix":)" + QByteArray::number(ts) + R"(,"source":")" + sources[i % 6]
            + R"(","severity":")" + severities[i % 5]
            + R"(","title":"Outbound connection to a known tunnel endpoint","detail":"Process: curl (pid )"
            + QByteArray::number(1000 + i % 5000)
            + R"()\nRemote: 203.0.113.7:4444\nAction: suspended\nMITRE ATT&CK T1572","pid":)"
            + QByteArray::number(1000 + i % 5000) + "}\n";
    }
    return block;
}

// Writes whole blocks of lines until the file reaches `bytes`.
bool generate(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The file grows in whole blocks, so it ends on a newline and may exceed `bytes`. For 100 MiB,
    // blocks of just over 8 MiB take 13 writes, about 104 MiB in all.
    const QByteArray block = sampleBlock(std::min<qint64>(bytes, 8 * kMiB));
    qint64 written = 0;
    while (written < bytes) {
        if (f.write(block) != block.size())
            return false;
        written += block.size();
    }
    return true;
}

void dropFromCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// The whole-file approach: read everything, then keep the last 500 lines.
qsizetype readWholeThenTail(const QString& path, qint64* bytesRead)
{
    QFile f(path);
    // On failure *bytesRead keeps the caller's value; wholeFile starts it at 0.
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray all = f.readAll();
    *bytesRead = all.size();
    std::vector<std::pair<qsizetype, qsizetype>> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] == '\n') {
            lines.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    // A last line without a newline still counts as a line.
    if (start < all.size())
        lines.emplace_back(start, all.size() - start);
    qsizetype count = 0;
    // With 1200 lines, parsing starts at index 700. With 500 or fewer, it starts at 0.
    for (size_t i = lines.size() > 500 ? lines.size() - 500 : 0; i < lines.size(); ++i) {
        if (Alert::tryParse(std::string_view(all.constData() + lines[i].first, size_t(lines[i].second))))
            ++count;
    }
    return count;
}

void readAlertsWarm(benchmark::State& state, QString path)
{
    qsizetype alerts = 0;
    for (auto _ : state) {
        const auto list = readAlerts(path);
        // Only the last iteration's count is reported.
        alerts = list.size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["alerts"] = double(alerts);
    // Measured by one more LogTail::read of 500 lines after the timed loop, so the figure costs
    // nothing inside the timing.
    state.counters["bytes_read"] = double(LogTail::read(path, 500).bytesRead);
}

void readAlertsCold(benchmark::State& state, QString path)
{
    for (auto _ : state) {
        // Writing back and dropping pages is kept out of the timing, so each timed call pays only
        // for reading from disk.
        state.PauseTiming();
        dropFromCache(path);
        state.ResumeTiming();
        benchmark::DoNotOptimize(readAlerts(path));
    }
    state.counters["bytes_read"] = double(LogTail::read(path, 500).bytesRead);
}

void wholeFile(benchmark::State& state, QString path)
{
    qint64 bytes = 0;
    qsizetype alerts = 0;
    for (auto _ : state)
        alerts = readWholeThenTail(path, &bytes);
    state.counters["alerts"] = double(alerts);
    state.counters["bytes_read"] = double(bytes);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    QTemporaryDir dir; // under $TMPDIR; removed on exit
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const struct {
        const char* name;
        qint64 bytes;
    } sizes[] = {{"1MiB", kMiB}, {"100MiB", 100 * kMiB}, {"1GiB", 1024 * kMiB}};

    // All three files, slightly over 1 GiB together, are written to the temporary folder before
    // any benchmark runs.
    for (const auto& s : sizes) {
        const QString path = dir.filePath(QStringLiteral("Tarnwick.%1.log.jsonl").arg(QLatin1String(s.name)));
        if (!generate(path, s.bytes)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        // Each size gets the warm, cold and whole-file runs against the same file.
        benchmark::RegisterBenchmark((std::string("ReadAlerts/") + s.name).c_str(), readAlertsWarm, path)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("ReadAlertsCold/") + s.name).c_str(), readAlertsCold, path)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("WholeFileReader/") + s.name).c_str(), wholeFile, path)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
