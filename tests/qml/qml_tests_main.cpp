// SPDX-License-Identifier: MIT
// Runs the Qt Quick Test cases of the screens against the panel's QML module.

#include "AppMode.h"
#include "FW.h"
#include "FixtureDashboard.h"
#include "TrayService.h"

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

// The whole panel over the fixture data folder, for the cases that walk the
// dashboard as a user would. Built on first use and started once.
class Fixture : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QObject* dashboard()
    {
        if (!m_state) {
            if (!m_dir.isValid()
                || !tarnwick::fixture::prepareFixture(QStringLiteral(TARNWICK_FIXTURE_DIR), m_dir.path(),
                                                       QStringLiteral("custom.json"), true, false))
                return nullptr;
            m_state = std::make_unique<tarnwick::DashboardState>(
                tarnwick::EngineData::atFolder(m_dir.path()), std::make_unique<tarnwick::fixture::ScriptedEngine>(),
                m_clock, nullptr);
            QQmlEngine::setObjectOwnership(m_state.get(), QQmlEngine::CppOwnership);
            m_state->start();
        }
        return m_state.get();
    }
    ~Fixture() override
    {
        if (m_state)
            m_state->dispose();
    }

private:
    QTemporaryDir m_dir;
    tarnwick::fixture::FixedClock m_clock;
    std::unique_ptr<tarnwick::DashboardState> m_state;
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
        m_fixture = std::make_unique<Fixture>();
        qmlRegisterSingletonInstance("TarnwickTest", 1, 0, "Fixture", m_fixture.get());
    }
    void cleanupTestCase() { m_fixture.reset(); }

private:
    std::unique_ptr<Fixture> m_fixture;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(tarnwick_screens, Setup)

#include "qml_tests_main.moc"
