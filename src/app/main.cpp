// SPDX-License-Identifier: MIT
// The panel: opens the window, then hands everything to DashboardState.

#include "AppLog.h"
#include "DashboardState.h"
#include "EngineData.h"
#include "FW.h"
#include "GraphicsProbe.h"
#include "OsBackend.h"
#include "PanelInstance.h"
#include "QProcessRunner.h"
#include "RendererChoice.h"
#include "SceneGraphBackend.h"
#include "TrayService.h"
#include "WindowHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QIcon>
#include <QLocale>
#include <QQuickStyle>
#include <QSocketNotifier>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;
using namespace std::chrono_literals;

int main(int argc, char* argv[])
{
    // How the window will be drawn: a setting, or else the machine is asked
    // (on Linux by a child forked now, before any thread exists, while the
    // panel starts up).
    const EngineData data;
    const auto forced = RendererChoice::forced(RendererChoice::systemEnv, data.readUiPrefs().renderer);
    GraphicsProbe probe;
    if (!forced)
        probe.start(argc, argv);

    QApplication app(argc, argv);
    // The notification service knows the panel by this name.
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/tarnwick.png")));
    // Closing the window hides it to the tray; only Quit ends the panel.
    QApplication::setQuitOnLastWindowClosed(false);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // One panel per session: a second start shows the first one's window.
    PanelInstance instance;
    if (instance.claim() == PanelInstance::Claim::handedOver)
        return 0;

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    FW::loadFonts();
    FW::instance().theme();

    QProcessRunner runner;
    SystemClock clock;
    auto state = std::make_unique<DashboardState>(data, makeOsBackend(runner), clock,
                                                  std::make_unique<TrayService>());

    // The probe's answer is waited for in the event loop, never in a
    // blocking read: the panel's other start-up work goes on meanwhile.
    if (!forced && probe.readyFd() >= 0) {
        QEventLoop wait;
        QSocketNotifier ready(qintptr(probe.readyFd()), QSocketNotifier::Read);
        QObject::connect(&ready, &QSocketNotifier::activated, &wait, &QEventLoop::quit);
        QTimer::singleShot(2s, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // Answered (or hung past the limit): this takes what is there at once.
    const RendererChoice::Decision renderer = forced ? *forced : RendererChoice::fromProbe(probe.answer(50ms));
    RendererChoice::apply(renderer.renderer);
    // What the system's own backend cannot draw at all (Direct3D under Wine)
    // falls back to software whatever was chosen.
    scenegraph::chooseBackend();
    qCDebug(lcApp) << "renderer:" << (renderer.renderer == RendererChoice::Renderer::software ? "software" : "system")
                   << "-" << renderer.why;

    // The window exists while it is shown; hidden to the tray, it goes with
    // its scene and comes back as it was.
    WindowHost host(*state);
    if (!host.show())
        return 1;
    QObject::connect(&instance, &PanelInstance::showRequested, state->windowBehaviour(),
                     &WindowBehaviour::showWindow);
    state->start();
    const int code = QApplication::exec();
    state->dispose();
    return code;
}
