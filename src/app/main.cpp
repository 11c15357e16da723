// SPDX-License-Identifier: MIT
// The panel: opens the window, then hands everything to DashboardState.

#include "DashboardState.h"
#include "EngineData.h"
#include "FW.h"
#include "OsBackend.h"
#include "PanelInstance.h"
#include "QProcessRunner.h"
#include "SceneGraphBackend.h"
#include "TrayService.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;

int main(int argc, char* argv[])
{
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
    scenegraph::chooseBackend();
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
    window->requestActivate();

    state->windowBehaviour()->attachWindow(window);
    QObject::connect(&instance, &PanelInstance::showRequested, state->windowBehaviour(),
                     &WindowBehaviour::showWindow);
    state->start();
    const int code = QApplication::exec();
    state->dispose();
    return code;
}
