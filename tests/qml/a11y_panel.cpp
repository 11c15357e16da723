// SPDX-License-Identifier: MIT
// The panel over a copy of the fixture data folder, for the accessibility
// tree test: the real window and screens, an engine that answers as told.
// Prints "ready" once the first refresh has been shown; runs until killed.
// A line "rebuild" on standard input closes the window to the tray, where
// it is destroyed, and opens it again built anew; "rebuilt" says it is back.

#include "FW.h"
#include "FixtureDashboard.h"
#include "Notifier.h"
#include "TrayService.h"
#include "WindowHost.h"

#include <QApplication>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <string>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;
using namespace std::chrono_literals;

namespace {

class SilentNotifier final : public Notifier {
public:
    void notify(const Notification&) override {}
};

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    FW::loadFonts();
    FW::instance().theme();

    QTemporaryDir dir;
    if (!dir.isValid()
        || !fixture::prepareFixture(QStringLiteral(TARNWICK_FIXTURE_DIR), dir.path(), QStringLiteral("custom.json"),
                                    true, false))
        return 1;
    fixture::FixedClock clock;
    // A tray to close to, so that closing the window destroys it as in the
    // panel; nothing is shown on the desktop.
    auto tray = std::make_unique<TrayService>(std::make_unique<SilentNotifier>());
    tray->overrideHostAvailable(true);
    DashboardState state(EngineData::atFolder(dir.path()), std::make_unique<fixture::ScriptedEngine>(), clock,
                         std::move(tray));
    WindowHost host(state);
    host.setTeardownDelay(0ms);
    if (!host.show())
        return 1;
    QObject::connect(state.monitor(), &EngineMonitor::refreshed, &app, [] {
        static bool said = false;
        if (!said) {
            said = true;
            say("ready");
        }
    });
    QObject::connect(&host, &WindowHost::tornDown, &host, [&host] {
        if (host.show())
            say("rebuilt");
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&host, &commands] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        if (std::string(buffer, size_t(n)).find("rebuild") != std::string::npos && host.window())
            host.window()->close();
    });
    state.start();
    const int code = QApplication::exec();
    state.dispose();
    return code;
}
