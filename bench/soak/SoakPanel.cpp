// SPDX-License-Identifier: MIT
// The panel exactly as main.cpp builds it (real QML window on the current
// platform, real controller, real data folder from the environment), with a
// stopwatch around it:
//   - every 2 s one refresh is timed from its start until its values are
//     applied and the window's bindings have updated;
//   - a 10 ms heartbeat records the longest stall of the UI thread;
//   - every REPORT seconds one line gives the resident memory, the CPU time
//     used so far and the worst times seen.
// Usage: bench_soak_panel SECONDS [REPORT]

#include "DashboardState.h"
#include "EngineData.h"
#include "FW.h"
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "TrayService.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoroTask>

#include <cstdio>

#include <sys/resource.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;

namespace {

long residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Watch {
    qint64 refreshes = 0;
    double maxRefreshMs = 0;
    double sumRefreshMs = 0;
    double maxStallMs = 0;
};

QCoro::Task<> timedRefresh(QPointer<DashboardState> state, Watch* watch)
{
    QElapsedTimer clock;
    clock.start();
    co_await state->monitor()->refresh();
    const double ms = clock.nsecsElapsed() / 1e6;
    ++watch->refreshes;
    watch->sumRefreshMs += ms;
    watch->maxRefreshMs = std::max(watch->maxRefreshMs, ms);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 600;
    const int report = argc > 2 ? QByteArray(argv[2]).toInt() : 30;

    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    FW::loadFonts();
    FW::instance().theme();

    QProcessRunner runner;
    SystemClock clock;
    auto state = std::make_unique<DashboardState>(EngineData(), makeOsBackend(runner), clock,
                                                  std::make_unique<TrayService>());
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("dashboard"), QVariant::fromValue(state.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    placement::apply(*window);
    window->show();
    state->windowBehaviour()->attachWindow(window);
    state->start();

    Watch watch;
    QTimer timed;
    timed.setInterval(2000);
    QObject::connect(&timed, &QTimer::timeout, [&] { timedRefresh(state.get(), &watch); });
    timed.start();

    QElapsedTimer beat;
    beat.start();
    QTimer heartbeat;
    heartbeat.setInterval(10);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const double gap = beat.nsecsElapsed() / 1e6 - 10;
        beat.restart();
        watch.maxStallMs = std::max(watch.maxStallMs, gap);
    });
    heartbeat.start();

    QElapsedTimer run;
    run.start();
    const auto print = [&] {
        std::printf("t=%lld rss_kib=%ld cpu_s=%.2f refreshes=%lld mean_refresh_ms=%.1f max_refresh_ms=%.1f "
                    "max_stall_ms=%.1f\n",
                    run.elapsed() / 1000, residentKib(), cpuSeconds(), watch.refreshes,
                    watch.refreshes ? watch.sumRefreshMs / watch.refreshes : 0.0, watch.maxRefreshMs,
                    watch.maxStallMs);
        std::fflush(stdout);
    };
    print();
    QTimer reporter;
    reporter.setInterval(report * 1000);
    QObject::connect(&reporter, &QTimer::timeout, print);
    reporter.start();
    QTimer::singleShot(seconds * 1000, &app, [&] {
        print();
        QApplication::quit();
    });
    const int code = QApplication::exec();
    state->dispose();
    return code;
}
