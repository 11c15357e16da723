// SPDX-License-Identifier: MIT
#include "AppTestSupport.h"

#include "AppMode.h"
#include "FW.h"
#include "Palette.h"
#include "L.h"
#include "RunTask.h"
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(WindowPlacement, CentresOnTheDisplayUnderThePointerElseOnThePrimary)
{
    // Two work areas side by side. Each expected origin is the chosen area's centre minus half of
    // 1180 by 760: the first area's centre (960, 520) gives (370, 140), and the second's (3200,
    // 700) gives (2610, 320). A pointer outside every area falls back to the primary index, so
    // (-50, -50) gives the second area when primary is 1.
    const QList<QRect> areas{QRect(0, 0, 1920, 1040), QRect(1920, 0, 2560, 1400)};
    struct Case {
        QPoint cursor;
        int primary;
        QPoint want;
    } cases[] = {
        {{100, 100}, 0, {960 - 590, 520 - 380}},
        {{3000, 500}, 0, {1920 + 1280 - 590, 700 - 380}},
        {{-50, -50}, 1, {1920 + 1280 - 590, 700 - 380}}, // outside every area
        {{-50, -50}, 0, {960 - 590, 520 - 380}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placement::centredOrigin(areas, c.primary, c.cursor, placement::startSize), c.want)
            << c.cursor.x() << "," << c.cursor.y();
}

// AppMode is a process-wide singleton, so dark English mode is set both before and after each test
// to keep later tests independent of the order they run in.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppMode::instance().setDark(true);
        AppMode::instance().setTurkish(false);
    }
    void TearDown() override
    {
        AppMode::instance().setDark(true);
        AppMode::instance().setTurkish(false);
    }
};

TEST_F(Startup, MainWindowOpensNormalSizedCentredAndDark)
{
    DashboardHarness h;
    QQmlApplicationEngine engine;
    // The dashboard is handed over as an initial property, so it is in place when Main.qml's root
    // object is created during load.
    engine.setInitialProperties({{QStringLiteral("dashboard"), QVariant::fromValue(h.state.get())}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Main.qml")));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);

    // The window is maximised first, so the state check below shows that apply() returns it to the
    // normal state.
    window->setWindowStates(Qt::WindowMaximized);
    placement::apply(*window);
    window->show();
    EXPECT_EQ(window->windowStates(), Qt::WindowNoState);
    EXPECT_EQ(window->size(), QSize(1180, 760));
    EXPECT_EQ(window->minimumSize(), QSize(980, 640));
    EXPECT_EQ(window->title(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(window->color(), QColor::fromRgba(0xFF0A0A0B));
    // The position itself is checked on given geometries above: the offscreen
    // platform moves windows that overhang its small screen, and only a
    // window manager enforces the minimum size against the user's resizing.
}

// Bindings to FW and L follow the switches in place: no rebuild, so the state
// of a control (here a half-typed text) survives a switch.
TEST_F(Startup, ThemeAndLanguageRepaintAndReWordWithoutRebuilding)
{
    // The label binds to L.t, and rewordings counts its text changes. The phone label is read
    // after the push server changes. The text field holds input that a rebuild would lose.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls.Basic
        import Tarnwick
        Rectangle {
            property alias typed: field.text
            property int rewordings: 0
            color: FW.surface
            Text { objectName: "label"; text: L.t("live_feed"); onTextChanged: parent.rewordings++ }
            Text { objectName: "phone"; text: L.t("phone_alerts") }
            TextField { id: field }
        })", QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* label = root->findChild<QObject*>(QStringLiteral("label"));
    auto* phone = root->findChild<QObject*>(QStringLiteral("phone"));
    ASSERT_TRUE(label && phone);
    root->setProperty("typed", QStringLiteral("half-typ"));

    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Live feed"));
    EXPECT_EQ(root->property("color").value<QColor>(), QColor::fromRgba(0xFF121214));

    const int rewordings = root->property("rewordings").toInt();
    QSignalSpy turkishSpy(&AppMode::instance(), &AppMode::turkishChanged);
    AppMode::instance().setTurkish(true);
    // Repeating the same value must emit nothing: the spy counts one change, and the label rewords
    // exactly once.
    AppMode::instance().setTurkish(true); // same value: no notification
    EXPECT_EQ(turkishSpy.count(), 1);
    EXPECT_EQ(label->property("text").toString(), QStringLiteral("Canlı akış"));
    EXPECT_EQ(root->property("rewordings").toInt(), rewordings + 1);

    // The background follows through the FW.surface binding while the typed text stays, so the
    // component was not recreated.
    AppMode::instance().setDark(false);
    EXPECT_EQ(root->property("color").value<QColor>(), QColor::fromRgba(0xFFFFFFFF));
    // Accents are shaded per mode so that text in them stays readable.
    EXPECT_EQ(FW::instance().green(), QColor::fromRgba(Palette::light().accents.green));
    EXPECT_EQ(root->property("typed").toString(), QStringLiteral("half-typ"));

    // The push server is global to L and is restored at the end. The phone label embeds the
    // server's host in parentheses.
    const QString before = L::pushServer();
    L::setPushServer(QStringLiteral("https://push.example.org"));
    EXPECT_TRUE(phone->property("text").toString().contains(QStringLiteral("(push.example.org)")))
        << phone->property("text").toString().toStdString();
    L::setPushServer(before);
}

TEST(Theme, PaletteRolesFollowTheModeAndReachTheControls)
{
    AppMode::instance().setDark(true);
    // After theme() is called, the application palette's Window colour follows mode switches
    // together with FW's bg.
    FW::instance().theme();
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor::fromRgba(0xFF0A0A0B));
    AppMode::instance().setDark(false);
    EXPECT_EQ(FW::instance().bg(), QColor::fromRgba(0xFFF4F4F6));
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor::fromRgba(0xFFF4F4F6));
    EXPECT_EQ(FW::instance().splash(), QColor::fromRgba(0x1F000000));
    // Restores dark mode, since this test does not use the fixture's TearDown.
    AppMode::instance().setDark(true);
}

TEST_F(Startup, ClosingHidesToTheTrayOrMinimisesWithoutATrayHost)
{
    // The same sequence runs with a tray host and without one, each time on a fresh harness and
    // window.
    for (const bool trayHost : {true, false}) {
        DashboardHarness h;
        h.state->tray()->overrideHostAvailable(trayHost);
        QWindow window;
        window.resize(200, 200);
        window.show();
        // The window is attached before the tray is set up; what close does depends on whether the
        // overridden host is available.
        h.state->windowBehaviour()->attachWindow(&window);
        runTask(h.state->setupTray());
        window.close();
        if (trayHost)
            EXPECT_FALSE(window.isVisible());
        else
            EXPECT_TRUE(window.windowStates() & Qt::WindowMinimized);

        // A notification click restores the window from either end state: hidden, or minimised.
        Q_EMIT h.notifier->activated(0); // a notification click brings it back
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(window.windowStates() & Qt::WindowMinimized);

        h.state->tray()->onTrayMenuItemClick(QStringLiteral("quit"));
        // Choosing quit turns off preventClose, so the window really closes. The os double records
        // no engine stop.
        EXPECT_FALSE(h.state->windowBehaviour()->preventClose());
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(h.os->stops, 0);      // quitting leaves the engine alone
    }
}

} // namespace
