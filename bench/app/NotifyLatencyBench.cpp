// SPDX-License-Identifier: MIT
// From one critical line appended to the alert log to the notification call,
// with the panel's real timing (2-second poll, data-folder watch).

#include "AppTestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;
using namespace tarnwick::test;

static void BM_LoggedCriticalToNotification(benchmark::State& st)
{
    DashboardHarness h;
    h.state->setTiming(DashboardState::Timing{}); // production delays
    h.os->running = true;
    // A realistic tail: the log already holds a full window of findings.
    for (int i = 0; i < 500; ++i)
        h.log(h.clock.now().addSecs(-3600 + i), Source::process, Severity::low, QStringLiteral("noise %1").arg(i));
    h.state->start();
    QSignalSpy refreshed(h.state->monitor(), &EngineMonitor::refreshed);
    refreshed.wait(5000);

    qint64 n = 0;
    for (auto _ : st) {
        QTest::qWait(150); // let the watch's 100 ms gap pass: measure a cold change
        // Each finding in a popup window of its own: at most three popups
        // fall into any ten seconds of the panel's clock.
        h.clock.advance(std::chrono::seconds(10));
        const int before = h.notifier->shown.size();
        ++n;
        QElapsedTimer timer;
        timer.start();
        appendFile(h.data.logFile(), logLine(h.clock.now().addSecs(n), Source::network, Severity::critical,
                                             QStringLiteral("bench %1").arg(n)));
        while (h.notifier->shown.size() == before && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        st.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (h.notifier->shown.size() == before)
            st.SkipWithError("no notification within 5 s");
    }
}
BENCHMARK(BM_LoggedCriticalToNotification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
