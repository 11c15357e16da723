// SPDX-License-Identifier: MIT
// The panel over a copy of the fixture data folder, for the accessibility
// tree test: the real window and screens, an engine that answers as told.
// Prints "ready" once the first refresh has been shown; runs until killed.

#include "FW.h"
#include "FixtureDashboard.h"
#include "TrayService.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

using namespace tarnwick;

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
    DashboardState state(EngineData::atFolder(dir.path()), std::make_unique<fixture::ScriptedEngine>(), clock,
                         nullptr);
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("dashboard"), QVariant::fromValue(&state)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window)
        return 1;
    window->show();
    QObject::connect(state.monitor(), &EngineMonitor::refreshed, &app, [] {
        static bool said = false;
        if (!said) {
            said = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    state.start();
    const int code = QApplication::exec();
    state.dispose();
    return code;
}
