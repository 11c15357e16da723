// SPDX-License-Identifier: MIT
// Runs the Qt Quick Test cases of the screens against the panel's QML module.

#include "AppMode.h"
#include "FW.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(TarnwickPlugin)

namespace {

// Lets a test case flip the two display switches that only the controller
// writes in the panel.
class TestMode : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void setDark(bool on) { tarnwick::AppMode::instance().setDark(on); }
    Q_INVOKABLE void setTurkish(bool on) { tarnwick::AppMode::instance().setTurkish(on); }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        tarnwick::FW::loadFonts();
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        static TestMode mode;
        qmlRegisterSingletonInstance("TarnwickTest", 1, 0, "TestMode", &mode);
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(tarnwick_screens, Setup)

#include "qml_tests_main.moc"
